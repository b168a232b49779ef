#pragma once
// Whole numbers typed by the operator, in options and settings.
#include <optional>
#include <string_view>

namespace mirava::analysis {

// The int the whole of `text` spells in decimal: an optional "-" and digits, nothing else (no
// "+", no blanks, no other digits than 0-9). Nothing when it is empty, holds anything more or
// is out of int's range.
std::optional<int> ParseWholeNumber(std::string_view text);

}  // namespace mirava::analysis
