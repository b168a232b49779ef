#pragma once
// The system's scheduler, which starts mirava-cli at a scheduled run's times: nothing of ours
// runs between them. Windows: the Task Scheduler; Linux: the user's crontab. The scheduler holds
// the runs, we keep no list of our own that could disagree with it.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "schedule/scheduled_run.h"

namespace mirava::schedule {

// The scheduler refused or could not be reached; what() is the Russian reason, with the
// scheduler's own words where it gave any.
class ScheduleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ISystemScheduler {
 public:
  virtual ~ISystemScheduler() = default;
  // Every scheduled run of ours the user has, whatever its folder, in the scheduler's order.
  virtual std::vector<ScheduledRun> List() = 0;
  // Registers `run` whole or not at all. Its name must be free (see FreeScheduleName).
  virtual void Add(const ScheduledRun& run) = 0;
  // Removes the run of that name; false when there is none.
  virtual bool Remove(const std::string& name) = 0;
};

// The system's own scheduler for the current user.
std::unique_ptr<ISystemScheduler> SystemScheduler();

// "mirava-N" with the lowest N that none of `runs` has.
std::string FreeScheduleName(const std::vector<ScheduledRun>& runs);

}  // namespace mirava::schedule
