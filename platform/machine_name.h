#pragma once
// The name of this machine on its network, as its operator knows it: how copies of the program
// that share a team's base tell their runs apart.
#include <string>

namespace mirava::platform {

// UTF-8; "?" when the system gives none.
std::string MachineName();

}  // namespace mirava::platform
