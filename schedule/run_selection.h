#pragma once
// What a scheduled run collects and how, as mirava-cli's options say it: the one place that
// turns a selection into the arguments a schedule keeps, for the command line and the window
// alike, and reads a kept run back for a person.
#include <optional>
#include <string>
#include <vector>

#include "schedule/scheduled_run.h"

namespace mirava::schedule {

struct RunSelection {
  std::vector<std::string> Cities;  // names as in cities.txt, in order
  bool AllCities = false;
  std::vector<std::string> Categories;
  bool AllCategories = false;
  std::optional<int> Threads;
  std::optional<int> IntervalSec;
  std::optional<bool> UseProxy;  // --proxy / --no-proxy
  bool NoOpen = false;
  bool OnlyNew = false;
  std::optional<int> RefreshDays;
  bool Emails = false;
};

// The selection's options in the order mirava-cli's help lists them.
std::vector<std::string> SelectionArguments(const RunSelection& selection);

// The folder as a schedule keeps it: absolute, with a trailing "/", so that the scheduler's
// start finds it from wherever it starts the program.
std::string AbsoluteFolder(const std::string& folder);

// What the scheduler is to start: `program` with "--scheduled NAME", "--folder F" and the
// selection's options.
ScheduledRun ScheduledRunOf(const RunSelection& selection, const ScheduleTime& when,
                            const std::string& name, const std::string& folder,
                            const std::string& program);

// The folder a scheduled run works in ("--folder"); empty when its arguments name none.
std::string FolderOf(const ScheduledRun& run);

// The run's own options as a person reads them (a value with a blank in quotes), without its
// name and folder.
std::string OptionsText(const ScheduledRun& run);

}  // namespace mirava::schedule
