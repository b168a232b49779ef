#include "schedule/task_scheduler.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/local_time.h"
#include "platform/system_error.h"
#include "platform/system_tasks.h"
#include "schedule/task_definition.h"

namespace mirava::schedule {

namespace {

const std::string kFolder(kTaskFolder);

// The names our runs get ("mirava-1", ...), for a scheduler that cannot list a folder: it is
// asked for each, far beyond what an operator keeps.
constexpr int kLikelyNames = 200;

std::vector<platform::SystemTask> OurTasks() {
  std::vector<std::string> names;
  for (int number = 1; number <= kLikelyNames; ++number) {
    names.push_back("mirava-" + std::to_string(number));
  }
  return platform::ListSystemTasks(kFolder, names);
}

}  // namespace

TaskScheduler::TaskScheduler(std::function<std::string()> today) : today_(std::move(today)) {}

std::vector<ScheduledRun> TaskScheduler::List() {
  std::vector<platform::SystemTask> tasks;
  try {
    tasks = OurTasks();
  } catch (const platform::SystemError& error) {
    throw ScheduleError(error.what());
  }
  std::vector<ScheduledRun> runs;
  for (const platform::SystemTask& task : tasks) {
    std::optional<ScheduledRun> run = ScheduledRunOfTask(task.Name, task.Xml);
    if (!run) {
      // Edited by hand into a shape we cannot read (or kept so by wine, which drops calendar
      // triggers and the program): no folder's run, but its name stays taken.
      run.emplace();
      run->Name = task.Name;
    }
    runs.push_back(std::move(*run));
  }
  return runs;
}

void TaskScheduler::Add(const ScheduledRun& run) {
  if (!IsScheduleName(run.Name)) {
    throw ScheduleError("Недопустимое имя расписания: " + run.Name);
  }
  try {
    for (const platform::SystemTask& task : OurTasks()) {
      if (task.Name == run.Name) {
        throw ScheduleError("Расписание с именем " + run.Name + " уже есть");
      }
    }
    // One call registers the whole task or nothing.
    platform::RegisterSystemTask(kFolder, run.Name, TaskXml(run, today_()));
  } catch (const platform::SystemError& error) {
    throw ScheduleError(error.what());
  }
}

bool TaskScheduler::Remove(const std::string& name) {
  if (!IsScheduleName(name)) {
    return false;
  }
  try {
    return platform::DeleteSystemTask(kFolder, name);
  } catch (const platform::SystemError& error) {
    throw ScheduleError(error.what());
  }
}

std::string LocalDateForTasks() {
  const std::tm parts = platform::LocalTimeParts(std::time(nullptr));
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  return text;
}

}  // namespace mirava::schedule
