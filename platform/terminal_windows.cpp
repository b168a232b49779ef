#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "platform/failure_texts.h"
#include "platform/file_access.h"
#include "platform/terminal.h"
#include "platform/windows_text.h"

namespace mirava::platform {

namespace {

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

HANDLE HandleOf(std::FILE* stream) noexcept {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// A console, not a file, a pipe or the NUL device (which _isatty also calls a character device).
bool IsConsole(std::FILE* stream) noexcept {
  DWORD mode = 0;
  return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

// Whether the console redraws a line on escapes: Windows 10 and later once asked to; an older
// console would print them, so its progress comes as plain lines instead.
bool TakesEscapes(std::FILE* stream) noexcept {
  DWORD mode = 0;
  return GetConsoleMode(HandleOf(stream), &mode) != 0 &&
         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void AskForEscapes(std::FILE* stream) noexcept {
  const HANDLE handle = HandleOf(stream);
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode) != 0) {
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

}  // namespace

void PrepareStandardStreams() noexcept {
  // Redirected output is the same bytes as on Linux: UTF-8 with "\n", no "\r" added.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  AskForEscapes(stdout);
  AskForEscapes(stderr);
}

bool StandardOutputIsTerminal() noexcept {
  return TakesEscapes(stdout);
}

bool StandardErrorIsTerminal() noexcept {
  return TakesEscapes(stderr);
}

void WriteText(std::FILE* stream, std::string_view utf8) noexcept {
  if (!IsConsole(stream)) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
    return;
  }
  // A console shows UTF-8 bytes in its own code page (866 by default): it gets the letters.
  std::fflush(stream);
  try {
    const std::wstring wide = windows::Wide(utf8);
    DWORD written = 0;
    WriteConsoleW(HandleOf(stream), wide.data(), static_cast<DWORD>(wide.size()), &written,
                  nullptr);
  } catch (...) {
    // Only the conversion can throw (no memory); a console line lost is not worth an abort.
  }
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
