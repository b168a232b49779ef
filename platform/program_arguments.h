#pragma once
// The program's command-line arguments as UTF-8, whatever the system's code page.
#include <string>
#include <vector>

namespace mirava::platform {

// The arguments after the program's name. On Windows they are read from the system's wide
// command line, so a Cyrillic city or folder arrives intact where the ANSI code page has no
// letter for it; elsewhere they are `argv` as given.
std::vector<std::string> ProgramArguments(int argc, char* argv[]);

}  // namespace mirava::platform
