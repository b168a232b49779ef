#pragma once
// A program that may run with nobody at the screen (a scheduled run) must never stop for a
// question: the system's own dialogs for a crash or a missing disk are switched off.
namespace mirava::platform {

// Windows: a crash ends the process instead of waiting in an error dialog, and a drive that is
// not ready fails the call instead of asking. Elsewhere nothing asks; nothing to do.
void NoSystemDialogs() noexcept;

}  // namespace mirava::platform
