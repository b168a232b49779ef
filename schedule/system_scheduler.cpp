/*
 * Returns the Task Scheduler backend when the platform reports one, otherwise the crontab backend,
 * and finds the first free "mirava-N" run name.
 */
#include "schedule/system_scheduler.h"

#include "platform/system_tasks.h"
#include "schedule/crontab_scheduler.h"
#include "schedule/task_scheduler.h"

namespace mirava::schedule {

std::unique_ptr<ISystemScheduler> SystemScheduler() {
  if (platform::TaskSchedulerPresent()) {
    return std::make_unique<TaskScheduler>(LocalDateForTasks);
  }
  return std::make_unique<CrontabScheduler>();
}

std::string FreeScheduleName(const std::vector<ScheduledRun>& runs) {
  // N climbs from 1 with no bound: with mirava-1 and mirava-3 taken, mirava-2 comes back.
  for (int number = 1;; ++number) {
    const std::string name = "mirava-" + std::to_string(number);
    bool taken = false;
    for (const ScheduledRun& run : runs) {
      taken = taken || run.Name == name;
    }
    if (!taken) {
      return name;
    }
  }
}

}  // namespace mirava::schedule
