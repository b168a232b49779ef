#pragma once
// The window's words for a run that proxy.txt cannot serve: the proxy box is ticked, but the
// file has no proxy to use, at the start or (the box ticked during a run) on the way.
#include <QString>
#include <optional>
#include <string>

namespace mirava::app {

// The proxy box's text; the message below names the box by it.
inline constexpr const char* kUseProxyBoxText = "Использовать прокси из файла proxy.txt";

// Why a run with the proxy box ticked must not start, and what to do about it: fix proxy.txt at
// `path` or clear the box. Nothing when the file holds a usable proxy.
std::optional<QString> ProxyStartProblem(const std::string& path);

// What the operator can do when the box is ticked during a run whose proxy.txt had no proxy at
// its start: the end of the run's own line about it.
std::string NoUsableProxyRemedy();

}  // namespace mirava::app
