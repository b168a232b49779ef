#pragma once
// The one error of platform/ besides FileError: the system refuses something that is no file's
// business (a thread it will not start or join), or a thread is used against its rules.
#include <stdexcept>
#include <string>

namespace mirava::platform {

// what() is the Russian text the operator reads (a run that cannot start a worker logs it).
class SystemError : public std::runtime_error {
 public:
  // `code`: the system's error number (errno; GetLastError's on Windows), for the caller's checks.
  SystemError(int code, const std::string& reason) : std::runtime_error(reason), code_(code) {}

  int Code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace mirava::platform
