#include "analysis/whole_number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace mirava::analysis {
namespace {

using namespace std::string_view_literals;

TEST(ParseWholeNumberTest, TakesTheWholeTextOrNothing) {
  struct Case {
    std::string_view text;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"007", 7},
      {"-7", -7},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      // Out of range is no number, never a wrapped or clamped one.
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      // A sign "+" and blanks are the callers' to allow.
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"--5", std::nullopt},
      {"4x", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
      {"5\0"sv, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseWholeNumber(c.text), c.expected) << "'" << c.text << "'";
  }
}

// A number inside a longer text: only the view is read, never the digits that follow it.
TEST(ParseWholeNumberTest, ReadsOnlyTheViewItIsGiven) {
  const std::string_view text = "2026-12-01";
  EXPECT_EQ(ParseWholeNumber(text.substr(0, 2)), 20);
  EXPECT_EQ(ParseWholeNumber(text.substr(5, 1)), 1);
  EXPECT_EQ(ParseWholeNumber(text.substr(0, 5)), std::nullopt);
}

}  // namespace
}  // namespace mirava::analysis
