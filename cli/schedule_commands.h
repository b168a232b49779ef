#pragma once
// mirava-cli's scheduled runs: registering one with the system's scheduler, listing and removing
// them, and what a run the scheduler started does apart from an ordinary run (its log, the run
// it continues).
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "schedule/scheduled_run.h"
#include "schedule/system_scheduler.h"

namespace mirava::cli {

// What the scheduler is to start for `options`' run: `program` with "--scheduled NAME",
// "--folder F" and the run's own options, as the command line gave them.
schedule::ScheduledRun ScheduledRunOf(const CliOptions& options, const std::string& name,
                                      const std::string& folder, const std::string& program);

// One line of --schedule-list: "NAME<TAB>WHEN<TAB>описание<TAB>the run's options".
std::string ScheduleListLine(const schedule::ScheduledRun& run);

// --schedule: registers the checked run; prints what was registered and, last, its name.
int AddSchedule(const CliOptions& options, const std::string& folder,
                schedule::ISystemScheduler& scheduler);
// --schedule-list: the folder's scheduled runs, one line each.
int ListSchedules(const std::string& folder, schedule::ISystemScheduler& scheduler);
// --schedule-remove NAME.
int RemoveSchedule(const std::string& name, schedule::ISystemScheduler& scheduler);

// schedule-NAME.log: what the schedule's runs printed, each run's exit status last.
std::string ScheduleLogPath(const std::string& folder, const std::string& name);
// schedule-NAME.run: the results file (data<n>.tab) of the run the schedule started last.
std::string ScheduleRunPath(const std::string& folder, const std::string& name);

// The results file of the run this schedule started last, if recorded.
std::optional<std::string> LastRunOfSchedule(const std::string& folder, const std::string& name);
// Records the results file of the run this schedule has started; a failure is told in `notes`.
void RecordRunOfSchedule(const std::string& folder, const std::string& name,
                         const std::string& results_file, std::vector<std::string>& notes);

}  // namespace mirava::cli
