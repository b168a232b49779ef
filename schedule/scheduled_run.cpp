/*
 * Checks a schedule name: 1 to kMaxScheduleNameLength ASCII letters, digits, '-' or '_'.
 */
#include "schedule/scheduled_run.h"

namespace mirava::schedule {

bool IsScheduleName(std::string_view name) {
  if (name.empty() || name.size() > kMaxScheduleNameLength) {
    return false;
  }
  for (const char c : name) {
    // These are ASCII ranges only, so every byte of a non-ASCII letter is refused.
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '-' && c != '_') {
      return false;
    }
  }
  return true;
}

}  // namespace mirava::schedule
