/*
 * Finds the running program's own path through the /proc/self/exe link. The folder and sibling
 * program paths are derived from that path.
 */
#include "platform/exe_folder.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/failure_texts.h"
#include "platform/file_access.h"

namespace mirava::platform {

std::string ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    // readlink writes no terminator and returns the stored length. With a 256-byte buffer, a
    // 300-byte path returns 256, so the buffer grows to 512 and the call repeats.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      const int error = errno;
      throw FileError("/proc/self/exe", SystemErrorText(error));
    }
    // readlink truncates silently; a result that fills the buffer may be cut short.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableFolder() {
  const std::string path = ExecutablePath();
  // Keeps the last "/" itself: /usr/bin/tool gives /usr/bin/.
  return path.substr(0, path.rfind('/') + 1);
}

std::string ProgramBeside(const std::string& name) {
  return ExecutableFolder() + name;
}

}  // namespace mirava::platform
