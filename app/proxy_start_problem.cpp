/*
 * Turns engine::ProxyFileProblem's reason into the window's message for a ticked proxy box that
 * has no usable proxy, naming the box by kUseProxyBoxText so the texts match the box's caption.
 */
#include "app/proxy_start_problem.h"

#include "engine/proxy_list.h"

namespace mirava::app {

std::optional<QString> ProxyStartProblem(const std::string& path) {
  const std::optional<std::string> why = engine::ProxyFileProblem(path);
  if (!why) {
    return std::nullopt;
  }
  // The box's name in guillemets, used twice: once in the complaint and once in the advice to
  // clear it.
  const std::string box = std::string("«") + kUseProxyBoxText + "»";
  return QString::fromStdString("Галочка " + box + " стоит, но " + *why +
                                ". Впишите в proxy.txt прокси, по одному в строке " +
                                engine::kProxyFormats + ", или снимите галочку " + box +
                                ", чтобы работать напрямую: тогда запросы идут по одному с "
                                "заданным интервалом.");
}

std::string NoUsableProxyRemedy() {
  return std::string("Снимите галочку «") + kUseProxyBoxText +
         "» или остановите работу и исправьте proxy.txt";
}

}  // namespace mirava::app
