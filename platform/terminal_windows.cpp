#include <io.h>

#include <cerrno>
#include <cstdio>

#include "platform/failure_texts.h"
#include "platform/file_access.h"
#include "platform/terminal.h"
#include "platform/windows_text.h"

namespace mirava::platform {

bool StandardOutputIsTerminal() noexcept {
  return _isatty(_fileno(stdout)) != 0;
}

bool StandardErrorIsTerminal() noexcept {
  return _isatty(_fileno(stderr)) != 0;
}

void AppendStandardOutputsTo(const std::string& path) {
  const std::wstring wide = windows::Wide(path);
  std::fflush(stdout);
  std::fflush(stderr);
  if (_wfreopen(wide.c_str(), L"ab", stdout) == nullptr ||
      _wfreopen(wide.c_str(), L"ab", stderr) == nullptr) {
    const int error = errno;
    throw FileError(path, SystemErrorText(error));
  }
}

}  // namespace mirava::platform
