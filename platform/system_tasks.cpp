/*
 * Gives the answers for systems without the Windows Task Scheduler: TaskSchedulerPresent reports
 * false, and listing, registering and deleting each throw SystemError with code 0 and a Russian
 * reason.
 */
#include "platform/system_tasks.h"

#include "platform/system_error.h"

namespace mirava::platform {

namespace {

[[noreturn]] void NoTaskScheduler() {
  throw SystemError(0, "Планировщик заданий Windows есть только в Windows");
}

}  // namespace

bool TaskSchedulerPresent() noexcept {
  return false;
}

std::vector<SystemTask> ListSystemTasks(const std::string&, const std::vector<std::string>&) {
  NoTaskScheduler();
}

void RegisterSystemTask(const std::string&, const std::string&, const std::string&) {
  NoTaskScheduler();
}

bool DeleteSystemTask(const std::string&, const std::string&) {
  NoTaskScheduler();
}

}  // namespace mirava::platform
