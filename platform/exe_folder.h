#pragma once
#include <string>

namespace mirava::platform {

// The resolved folder of the running executable, with a trailing "/". Throws FileError naming
// /proc/self/exe when that cannot be read; on Windows SystemError (platform/system_error.h) when
// the system does not tell the program's path.
std::string ExecutableFolder();
// The running executable's own path, its file name included; throws as ExecutableFolder does.
std::string ExecutablePath();
// The path of another program of ours beside the running one: "mirava-cli" becomes
// ".../mirava-cli" (".../mirava-cli.exe" on Windows). Throws as ExecutableFolder does.
std::string ProgramBeside(const std::string& name);

}  // namespace mirava::platform
