#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/desktop_open.h"
#include "platform/windows_text.h"

namespace mirava::platform {

bool DesktopPresent() noexcept {
  USEROBJECTFLAGS flags{};
  const HWINSTA station = GetProcessWindowStation();
  return station != nullptr &&
         GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) != 0 &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

void OpenWithDesktop(const std::string& path) noexcept {
  // The shell's "open" verb starts whatever the user has for the file; like the other builds,
  // the outcome is not examined.
  try {
    ShellExecuteW(nullptr, L"open", platform::windows::Wide(path).c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
  } catch (...) {
    // Only the path's conversion can throw (no memory); a courtesy not done is not reported.
  }
}

}  // namespace mirava::platform
