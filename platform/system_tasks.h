#pragma once
// The Windows Task Scheduler's tasks in one task folder of the current user: what a program
// registers there is started by the system at its times while nothing of the program runs.
// Windows only; elsewhere TaskSchedulerPresent() is false and the rest throws SystemError.
#include <string>
#include <vector>

namespace mirava::platform {

struct SystemTask {
  std::string Name;
  std::string Xml;  // the task's definition as the scheduler keeps it
};

bool TaskSchedulerPresent() noexcept;

// The tasks of `folder` ("\\Name"); none when the folder does not exist. A scheduler that cannot
// list a folder's tasks (wine's) is asked for each of `likely_names` instead, the ones it has
// returned in that order.
std::vector<SystemTask> ListSystemTasks(const std::string& folder,
                                        const std::vector<std::string>& likely_names);

// Registers a new task `name` in `folder` (made when missing) from its XML, to run as the current
// user while logged on. Refused when a task of that name exists. Throws SystemError with the
// scheduler's reason.
void RegisterSystemTask(const std::string& folder, const std::string& name,
                        const std::string& xml);

// Removes the task; false when there is none of that name.
bool DeleteSystemTask(const std::string& folder, const std::string& name);

}  // namespace mirava::platform
