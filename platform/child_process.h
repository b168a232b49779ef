#pragma once
// Another program run to its end: its input given, its outputs collected, its time bounded.
// For the system's own tools the program talks to (the user's crontab, the Task Scheduler).
#include <chrono>
#include <string>
#include <vector>

namespace mirava::platform {

struct ProgramResult {
  int ExitCode = -1;      // the program's exit status; -1 when it was killed or died of a signal
  bool TimedOut = false;  // it had not ended within the limit and was killed
  std::string Output;     // its standard output
  std::string Errors;     // its standard error
};

// Runs `program` (looked up on PATH when it has no path of its own) with `arguments`, writes
// `input` to its standard input and closes it, and returns once the program has ended; one that
// has not ended within `limit` is killed. Throws SystemError, naming the program, when it cannot
// be started.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, std::chrono::milliseconds limit);

}  // namespace mirava::platform
