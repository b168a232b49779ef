#pragma once
// The desktop's "open" for a file the run produced.
#include <string>

namespace mirava::platform {

// Whether a person's desktop is there to open a file on: a display on Linux, an interactive
// window station on Windows (a scheduled run without a logged-on user has none).
bool DesktopPresent() noexcept;

// Asks the desktop to open `path` (xdg-open, detached); the outcome is not examined.
void OpenWithDesktop(const std::string& path) noexcept;

}  // namespace mirava::platform
