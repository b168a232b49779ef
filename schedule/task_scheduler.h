#pragma once
// Scheduled runs as tasks of the Windows Task Scheduler, one task a run in a task folder of our
// own (kTaskFolder), named as the run; the scheduler holds them, we keep no list beside it. A
// task of the folder whose definition is not one we can read is listed by its name alone (no
// folder, no options), so that its name is never given again.
#include <functional>
#include <string>
#include <vector>

#include "schedule/system_scheduler.h"

namespace mirava::schedule {

class TaskScheduler : public ISystemScheduler {
 public:
  // `today`: the local date "YYYY-MM-DD" a new task's first start is counted from.
  explicit TaskScheduler(std::function<std::string()> today);

  std::vector<ScheduledRun> List() override;
  void Add(const ScheduledRun& run) override;
  bool Remove(const std::string& name) override;

 private:
  std::function<std::string()> today_;
};

// Today's local date as TaskScheduler takes it.
std::string LocalDateForTasks();

}  // namespace mirava::schedule
