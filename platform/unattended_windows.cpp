/*
 * Switches off the Windows crash and drive dialogs, so an unattended run never waits for anyone.
 */
#include <windows.h>

#include "platform/unattended.h"

namespace mirava::platform {

void NoSystemDialogs() noexcept {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

}  // namespace mirava::platform
