#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/program_arguments.h"
#include "platform/windows_text.h"

namespace mirava::platform {

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    // No memory for the split: the C library's narrow arguments are the best there is.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc)
                    : std::vector<std::string>{};
  }
  std::vector<std::string> arguments;
  for (int index = 1; index < count; ++index) {
    arguments.push_back(windows::Utf8(wide[index]));
  }
  LocalFree(wide);
  return arguments;
}

}  // namespace mirava::platform
