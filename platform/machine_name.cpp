/*
 * Returns the POSIX host name from gethostname, or "?" when it fails or is empty.
 */
#include "platform/machine_name.h"

#include <limits.h>
#include <unistd.h>

namespace mirava::platform {

std::string MachineName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    return "?";
  }
  return name;
}

}  // namespace mirava::platform
