#pragma once
// A scheduled run as one line of the user's crontab (Debian's cron), and back. The line ends with
// a mark naming the run, so that our lines are found and removed by name and every other line of
// the crontab is left as it is:
//   30 9 * * 1,4 '/opt/mirava/mirava-cli' '--scheduled' 'mirava-1' ... # mirava-cli schedule
//   mirava-1
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "schedule/scheduled_run.h"

namespace mirava::schedule {

// Why a run cannot be written as a crontab line, in Russian.
struct CrontabEntryError {
  std::string Message;
};

// The line, without its line end. Refused: a value holding a line break or "%" (cron takes "%"
// for a line break whatever the quoting), or a name that is not letters, digits, "-" and "_".
std::variant<std::string, CrontabEntryError> CrontabLine(const ScheduledRun& run);

// The run a line of ours stands for; nothing for any other line (another program's, a comment,
// an environment setting) and for a line of ours that was edited out of shape.
std::optional<ScheduledRun> ParseCrontabLine(std::string_view line);

}  // namespace mirava::schedule
