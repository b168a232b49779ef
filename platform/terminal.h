#pragma once
// Whether the program's standard streams are a terminal that a person reads, and where they go.
#include <cstdio>
#include <string>
#include <string_view>

namespace mirava::platform {

// Before the first output: the standard streams write the bytes they are given (no line-end
// translation), and a console redraws a line on "\r\033[K" where it can.
void PrepareStandardStreams() noexcept;

// A terminal a person reads, on which a line can be redrawn in place.
bool StandardOutputIsTerminal() noexcept;
bool StandardErrorIsTerminal() noexcept;

// UTF-8 text to `stream`, flushed: the bytes themselves where it goes to a file or a pipe, the
// same letters on a console whatever its code page.
void WriteText(std::FILE* stream, std::string_view utf8) noexcept;

// From now on standard output and standard error both go to the end of `path` (made when
// missing), for a program that nobody watches. Throws FileError naming the file.
void AppendStandardOutputsTo(const std::string& path);

}  // namespace mirava::platform
