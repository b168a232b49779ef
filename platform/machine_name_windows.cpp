/*
 * Returns the Windows computer name converted to UTF-8, or "?" when the call fails or reports a
 * zero length.
 */
#include <windows.h>

#include "platform/machine_name.h"
#include "platform/windows_text.h"

namespace mirava::platform {

std::string MachineName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &length) || length == 0) {
    return "?";
  }
  return windows::Utf8(std::wstring(name, length));
}

}  // namespace mirava::platform
