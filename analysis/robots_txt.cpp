#include "analysis/robots_txt.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "analysis/text_encoding.h"

namespace mirava::analysis {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
// Search engines read at least this much of a robots.txt; the rest is ignored.
constexpr std::size_t kMaxRobotsBytes = 500 * 1024;

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return LowerAscii(c); });
  return lowered;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The one form in which paths and patterns are compared: bytes outside printable ASCII
// percent-encoded, escapes of unreserved characters decoded, other escapes in upper case. So
// "/%D0%BA", "/%d0%ba" and "/к" are the same path, and "%2F" stays apart from "/".
std::string NormalizeEncoding(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  auto append_escape = [&](unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() &&
        HexDigitValue(static_cast<unsigned char>(text[i + 1])) >= 0 &&
        HexDigitValue(static_cast<unsigned char>(text[i + 2])) >= 0) {
      const auto value =
          static_cast<unsigned char>(HexDigitValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                                     HexDigitValue(static_cast<unsigned char>(text[i + 2])));
      if (IsUnreserved(value)) {
        out += static_cast<char>(value);
      } else {
        append_escape(value);
      }
      i += 2;
    } else if (c <= 0x20 || c >= 0x7F) {
      append_escape(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::u16string Utf16FromBytes(std::string_view bytes, bool big_endian) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    text += static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  }
  return text;
}

// The file as UTF-8: a byte-order mark picks UTF-8 or UTF-16; without one, bytes that are not
// well-formed UTF-8 are Windows-1251, as Russian sites still write them.
std::string RobotsTextUtf8(std::string_view bytes) {
  if (bytes.starts_with(kUtf8ByteOrderMark)) {
    return Utf16ToUtf8(Utf8ToUtf16(bytes.substr(kUtf8ByteOrderMark.size())));
  }
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    return Utf16ToUtf8(Utf16FromBytes(bytes.substr(2), bytes[0] == '\xFE'));
  }
  if (IsWellFormedUtf8(bytes)) {
    return std::string(bytes);
  }
  return Utf16ToUtf8(Windows1251ToUtf16(bytes));
}

// The product token of a User-agent value: "MiravaBot/1.0 (+https://...)" names "MiravaBot".
std::string_view ProductToken(std::string_view value) {
  std::size_t end = 0;
  while (end < value.size()) {
    const char c = value[end];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_')) {
      break;
    }
    ++end;
  }
  return value.substr(0, end);
}

// `pattern` with "*" for any run of characters and a final "$" for the end of the path; without
// "$" it matches a prefix. Each piece between stars is taken at its first place after the
// previous one, which is where a match is always found if there is one, so no backtracking.
bool Matches(std::string_view pattern, std::string_view path) {
  const bool anchored = pattern.ends_with('$');
  if (anchored) {
    pattern.remove_suffix(1);
  }
  std::size_t star = pattern.find('*');
  if (star == kNone) {
    return anchored ? path == pattern : path.starts_with(pattern);
  }
  if (!path.starts_with(pattern.substr(0, star))) {
    return false;
  }
  std::size_t at = star;
  std::string_view rest = pattern.substr(star + 1);
  while ((star = rest.find('*')) != kNone) {
    const std::string_view piece = rest.substr(0, star);
    rest.remove_prefix(star + 1);
    if (piece.empty()) {
      continue;
    }
    const std::size_t found = path.find(piece, at);
    if (found == kNone) {
      return false;
    }
    at = found + piece.size();
  }
  if (anchored) {
    return path.size() - at >= rest.size() && path.ends_with(rest);
  }
  return path.find(rest, at) != kNone;
}

struct Group {
  std::vector<std::string> Agents;                  // as written, trimmed
  std::vector<std::pair<std::string, bool>> Rules;  // normalized pattern, allow
};

std::vector<Group> ReadGroups(std::string_view text) {
  std::vector<Group> groups;
  bool reading_agents = false;  // a User-agent line now joins the current group
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == kNone ? text.size() : end + 1);
    line = line.substr(0, line.find('#'));
    const std::size_t colon = line.find(':');
    if (colon == kNone) {
      continue;
    }
    const std::string key = LowerAscii(Trim(line.substr(0, colon)));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (key == "user-agent") {
      if (!reading_agents) {
        groups.emplace_back();
        reading_agents = true;
      }
      groups.back().Agents.emplace_back(value);
    } else if (key == "allow" || key == "disallow") {
      reading_agents = false;
      // Rules before any User-agent line belong to no group; an empty one allows everything.
      if (!groups.empty() && !value.empty()) {
        groups.back().Rules.emplace_back(NormalizeEncoding(value), key == "allow");
      }
    }
  }
  return groups;
}

}  // namespace

RobotsRules RobotsRules::Parse(std::string_view text, std::string_view product_token) {
  if (text.size() > kMaxRobotsBytes) {
    // A line cut off at the limit could mean something else than the whole one.
    text = text.substr(0, kMaxRobotsBytes);
    const std::size_t last_break = text.find_last_of("\r\n");
    text = text.substr(0, last_break == kNone ? 0 : last_break);
  }
  const std::string utf8 = RobotsTextUtf8(text);
  const std::vector<Group> groups = ReadGroups(utf8);

  const std::string product = LowerAscii(ProductToken(Trim(product_token)));
  std::size_t best = 0;  // length of the most specific matching User-agent token
  auto match_length = [&](const std::string& agent) -> std::size_t {
    const std::string token = LowerAscii(ProductToken(agent));
    return !token.empty() && product.starts_with(token) ? token.size() : 0;
  };
  for (const Group& group : groups) {
    for (const std::string& agent : group.Agents) {
      best = std::max(best, match_length(agent));
    }
  }
  RobotsRules rules;
  for (const Group& group : groups) {
    const bool chosen =
        std::any_of(group.Agents.begin(), group.Agents.end(), [&](const std::string& agent) {
          return best > 0 ? match_length(agent) == best : agent == "*";
        });
    if (chosen) {
      for (const auto& [pattern, allow] : group.Rules) {
        rules.rules_.push_back({pattern, allow});
      }
    }
  }
  return rules;
}

bool RobotsRules::Allows(std::string_view path) const {
  if (rules_.empty()) {
    return true;
  }
  std::string normalized = NormalizeEncoding(path);
  if (!normalized.starts_with('/')) {
    normalized.insert(normalized.begin(), '/');
  }
  if (normalized == "/robots.txt") {
    return true;  // always allowed, so the rules themselves can be read
  }
  bool allowed = true;
  std::size_t longest = 0;
  bool matched = false;
  for (const Rule& rule : rules_) {
    if (!Matches(rule.Pattern, normalized)) {
      continue;
    }
    const std::size_t length = rule.Pattern.size();
    if (!matched || length > longest) {
      allowed = rule.Allow;
      longest = length;
      matched = true;
    } else if (length == longest && rule.Allow) {
      allowed = true;
    }
  }
  return allowed;
}

}  // namespace mirava::analysis
