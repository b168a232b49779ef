#pragma once
// Whether the program's standard streams are a terminal that a person reads, and where they go.
#include <string>

namespace mirava::platform {

bool StandardOutputIsTerminal() noexcept;
bool StandardErrorIsTerminal() noexcept;

// From now on standard output and standard error both go to the end of `path` (made when
// missing), for a program that nobody watches. Throws FileError naming the file.
void AppendStandardOutputsTo(const std::string& path);

}  // namespace mirava::platform
