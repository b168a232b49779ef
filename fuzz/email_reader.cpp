// The readers of an organization's own site: e-mail addresses and contact links on a page, and
// the rules of its robots.txt.
//
// Input: read whole as a page and as a robots.txt. Besides, its first line is taken as a rule
// pattern and its second as a path: when both are plain printable ASCII the matcher is checked
// against a quadratic reference written from the rules.
//
// Checked: the page becomes well-formed UTF-8, a well-formed one without a copy; every address
// is lower-case, has one "@", is acceptable, comes once and is valid UTF-8, and the joined row
// holds the first five; every contact link is valid UTF-8 without line breaks, TABs, blanks
// around it or another scheme, and comes once; robots.txt itself is always allowed, and a path
// means the same with its characters percent-encoded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/contact_links.h"
#include "analysis/email_addresses.h"
#include "analysis/robots_txt.h"
#include "analysis/text_encoding.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace mirava::analysis;

constexpr std::string_view kProduct = "MiravaBot";
// The reference matcher is quadratic; longer inputs only go through the real one.
constexpr std::size_t kMaxReferenceLength = 256;

void CheckAddresses(std::string_view page) {
  const std::vector<std::string> addresses = FindEmailAddresses(page);
  std::set<std::string> seen;
  for (const std::string& address : addresses) {
    FUZZ_CHECK(IsWellFormedUtf8(address));
    FUZZ_CHECK(FoldCaseUtf8(address) == address);
    FUZZ_CHECK(address.find('@') != std::string::npos && address.find('@') == address.rfind('@'));
    FUZZ_CHECK(IsAcceptableEmailAddress(address));
    FUZZ_CHECK(seen.insert(address).second);
  }
  const std::string joined = JoinEmailAddresses(addresses);
  const std::vector<std::string_view> parts = mirava::fuzz::SplitAt(joined, ", ");
  const std::size_t shown = std::min(addresses.size(), kMaxEmailsPerRow);
  FUZZ_CHECK(joined.empty() ? shown == 0 : parts.size() == shown);
  for (std::size_t i = 0; i < shown && !joined.empty(); ++i) {
    FUZZ_CHECK(parts[i] == addresses[i]);
  }
}

void CheckContactLinks(std::string_view page) {
  std::set<std::string> seen;
  for (const std::string& link : FindContactLinks(page)) {
    FUZZ_CHECK(!link.empty());
    FUZZ_CHECK(IsWellFormedUtf8(link));
    FUZZ_CHECK(link.find_first_of("\t\r\n<>") == std::string::npos);
    FUZZ_CHECK(Trim(std::string_view(link)) == link);
    FUZZ_CHECK(link.front() != '#');
    const std::string lowered = FoldCaseUtf8(link);
    for (const std::string_view scheme : {"mailto:", "tel:", "javascript:"}) {
      FUZZ_CHECK(!lowered.starts_with(scheme));
    }
    FUZZ_CHECK(seen.insert(link).second);
  }
}

// Whether `pattern` ("*" any run, a final "$" the end) matches the start of `path`, by dynamic
// programming over every pair of positions.
bool ReferenceMatches(std::string_view pattern, std::string_view path) {
  const bool anchored = pattern.ends_with('$');
  if (anchored) {
    pattern.remove_suffix(1);
  }
  const std::size_t p = pattern.size();
  const std::size_t l = path.size();
  // rest[i][j]: pattern[i..] matches path[j..] (all of it when anchored, a prefix otherwise).
  std::vector<std::vector<char>> rest(p + 1, std::vector<char>(l + 1, 0));
  for (std::size_t j = 0; j <= l; ++j) {
    rest[p][j] = !anchored || j == l;
  }
  for (std::size_t i = p; i-- > 0;) {
    for (std::size_t j = l + 1; j-- > 0;) {
      if (pattern[i] == '*') {
        rest[i][j] = rest[i + 1][j] || (j < l && rest[i][j + 1]);
      } else {
        rest[i][j] = j < l && path[j] == pattern[i] && rest[i + 1][j + 1];
      }
    }
  }
  return rest[0][0];
}

// Printable ASCII that no normalization changes and no line of robots.txt splits.
bool IsPlain(std::string_view text) {
  for (const char c : text) {
    if (c <= ' ' || c >= 0x7F || c == '%' || c == '#') {
      return false;
    }
  }
  return true;
}

std::string PercentEncodeAll(std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string encoded;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if ((unreserved && byte != 'a') || byte >= 0x80) {  // one letter stays, so both forms mix
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

void CheckRobots(std::string_view input) {
  const RobotsRules rules = RobotsRules::Parse(input, kProduct);
  FUZZ_CHECK(rules.Allows("/robots.txt"));
  const std::vector<std::string_view> lines = mirava::fuzz::SplitAt(input, "\n");
  std::string path = lines.size() > 1 ? std::string(lines[1]) : std::string("/");
  if (!path.starts_with('/')) {
    path.insert(path.begin(), '/');
  }
  if (path.find('%') == std::string::npos) {
    FUZZ_CHECK(rules.Allows(path) == rules.Allows(PercentEncodeAll(path)));
  }

  const std::string_view pattern = lines[0];
  if (lines.size() > 1 && IsPlain(pattern) && IsPlain(path) &&
      pattern.size() <= kMaxReferenceLength && path.size() <= kMaxReferenceLength &&
      path != "/robots.txt") {
    const RobotsRules single =
        RobotsRules::Parse("User-agent: *\nDisallow: " + std::string(pattern) + "\n", kProduct);
    FUZZ_CHECK(single.Allows(path) == (pattern.empty() || !ReferenceMatches(pattern, path)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string storage;
  const std::string_view text = SitePageUtf8(input, storage);
  FUZZ_CHECK(IsWellFormedUtf8(text));
  // A well-formed page that names no other charset is read as it is, not copied.
  if (IsWellFormedUtf8(input) && !input.starts_with(kUtf8ByteOrderMark) &&
      input.find("1251") == std::string_view::npos) {
    FUZZ_CHECK(text.data() == input.data() && text.size() == input.size());
  }
  FUZZ_CHECK(IsWellFormedUtf8(DecodeCharacterReferences(text)));
  FUZZ_CHECK(IsWellFormedUtf8(PercentDecodeUtf8(text)));

  CheckAddresses(input);
  CheckContactLinks(input);
  CheckRobots(input);
  return 0;
}
