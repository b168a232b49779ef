#pragma once
// A run the system's scheduler starts: its name, when, and the mirava-cli that runs it with the
// run's own options, kept with the schedule so that a later change of the window's selection
// does not change what it collects.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/schedule_time.h"

namespace mirava::schedule {

struct ScheduledRun {
  std::string Name;  // unique among the user's scheduled runs: "mirava-1", "mirava-2", ...
  ScheduleTime When;
  std::string Program;                 // the mirava-cli to start, with its full path
  std::vector<std::string> Arguments;  // its arguments, "--scheduled NAME" and "--folder F" first

  bool operator==(const ScheduledRun&) const = default;
};

inline constexpr std::size_t kMaxScheduleNameLength = 64;

// Whether a schedule name can be used: 1 to 64 of A-Z a-z 0-9 - _, so that it goes into every
// scheduler's names and a file name as it is.
bool IsScheduleName(std::string_view name);

}  // namespace mirava::schedule
