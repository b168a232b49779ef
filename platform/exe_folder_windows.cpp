/*
 * Windows versions of the path helpers. The module path is read as UTF-16, growing the buffer
 * until it fits, and returned as UTF-8. The folder keeps its last separator of either kind, and
 * sibling programs get ".exe" appended.
 */
#include <windows.h>

#include <string>

#include "platform/exe_folder.h"
#include "platform/system_error.h"
#include "platform/windows_text.h"

namespace mirava::platform {

std::string ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // The length returned excludes the terminator. A 300-character path in a MAX_PATH (260) buffer
    // returns 260, equal to the size, so the buffer doubles to 520 and the call repeats.
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      const DWORD error = GetLastError();
      throw SystemError(static_cast<int>(error), "Не удалось узнать путь к файлу программы: " +
                                                     platform::windows::SystemMessage(error));
    }
    // A result that fills the buffer was cut short.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return platform::windows::Utf8(buffer);
}

std::string ExecutableFolder() {
  const std::string path = ExecutablePath();
  // Either separator may end the folder; the +1 keeps it, as the Linux build keeps "/".
  return path.substr(0, path.find_last_of("\\/") + 1);
}

std::string ProgramBeside(const std::string& name) {
  return ExecutableFolder() + name + ".exe";
}

}  // namespace mirava::platform
