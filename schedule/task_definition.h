#pragma once
// A scheduled run as a task of the Windows Task Scheduler, and back: the task's definition in the
// scheduler's XML (a calendar trigger, one program to start, as the current user while logged
// on), and the run read back from the XML the scheduler keeps. Pure text work, so that every
// system can test it; the registration itself is platform::RegisterSystemTask.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/scheduled_run.h"

namespace mirava::schedule {

// The task folder that holds our runs and nothing else; a task's name is its run's name.
inline constexpr std::string_view kTaskFolder = "\\Mirava";

// The task's XML for `run`, its first start on `first_day` ("YYYY-MM-DD") at the run's time.
std::string TaskXml(const ScheduledRun& run, std::string_view first_day);

// The run that a task of our folder named `name` starts, read from its XML as the scheduler
// gives it back; nothing when the task is not one of ours in shape (edited by hand, no calendar
// trigger we can express, not one program).
std::optional<ScheduledRun> ScheduledRunOfTask(const std::string& name, std::string_view xml);

// Arguments joined into one command line that the C runtime of the started program splits back
// into the same arguments (quotes and backslashes as CommandLineToArgvW reads them).
std::string WindowsCommandLine(const std::vector<std::string>& arguments);

// The arguments of such a command line (the program's name is not in it).
std::vector<std::string> SplitWindowsCommandLine(std::string_view line);

}  // namespace mirava::schedule
