/*
 * Parses the whole of a decimal text as an int through std::from_chars; empty text, leftover
 * characters or overflow give nothing.
 */
#include "analysis/whole_number.h"

#include <charconv>

namespace mirava::analysis {

std::optional<int> ParseWholeNumber(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace mirava::analysis
