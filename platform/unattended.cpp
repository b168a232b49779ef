/*
 * An empty NoSystemDialogs, for systems whose calls never stop for a dialog.
 */
#include "platform/unattended.h"

namespace mirava::platform {

void NoSystemDialogs() noexcept {}

}  // namespace mirava::platform
