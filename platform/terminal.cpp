/*
 * Implements POSIX terminal handling. Preparing the streams does nothing, and a stream counts as a
 * terminal whenever isatty says so. Text is written as raw bytes and flushed.
 * AppendStandardOutputsTo points descriptors 1 and 2 at one file opened for appending.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/failure_texts.h"
#include "platform/file_access.h"
#include "platform/posix_io.h"

namespace mirava::platform {

void PrepareStandardStreams() noexcept {
  // The streams already write bytes as they are, and terminals take the escapes.
}

bool StandardOutputIsTerminal() noexcept {
  return ::isatty(STDOUT_FILENO) != 0;
}

bool StandardErrorIsTerminal() noexcept {
  return ::isatty(STDERR_FILENO) != 0;
}

void WriteText(std::FILE* stream, std::string_view utf8) noexcept {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

void AppendStandardOutputsTo(const std::string& path) {
  posix::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!file.Valid()) {
    const int error = errno;
    throw FileError(path, SystemErrorText(error));
  }
  // Flushing first sends output that is still buffered to the old destination before the
  // descriptors are swapped.
  std::fflush(stdout);
  std::fflush(stderr);
  if (::dup2(file.Get(), STDOUT_FILENO) < 0 || ::dup2(file.Get(), STDERR_FILENO) < 0) {
    const int error = errno;
    throw FileError(path, SystemErrorText(error));
  }
}

}  // namespace mirava::platform
