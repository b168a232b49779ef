#include "analysis/email_addresses.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "analysis/text_encoding.h"

namespace mirava::analysis {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

constexpr std::size_t kMaxLocalPart = 64;
constexpr std::size_t kMaxHost = 253;
constexpr std::size_t kMaxAddress = 254;
constexpr std::size_t kMaxLabel = 63;
// Blanks allowed on each side of an obfuscation marker such as " [at] ".
constexpr int kMaxBlanks = 3;
// How far into the page the <meta> tag naming the charset is looked for, and how much of such
// a tag is read.
constexpr std::size_t kCharsetPrescan = 16 * 1024;
constexpr std::size_t kMaxMetaTag = 512;
// A mailto: href is read at most this far.
constexpr std::size_t kMaxMailtoValue = 2048;
// A local part of this many hex digits is a key (error reporting, tracking), never a person.
constexpr std::size_t kMinHexToken = 24;

unsigned char Byte(char c) {
  return static_cast<unsigned char>(c);
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsLocalPartChar(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '.' || c == '_' || c == '+' || c == '-';
}

bool IsContinuation(char c) {
  return (Byte(c) & 0xC0) == 0x80;
}

// `lower_word` is ASCII lower-case.
bool StartsWithIgnoreCase(std::string_view text, std::size_t at, std::string_view lower_word) {
  if (at > text.size() || text.size() - at < lower_word.size()) {
    return false;
  }
  for (std::size_t k = 0; k < lower_word.size(); ++k) {
    if (LowerAscii(text[at + k]) != lower_word[k]) {
      return false;
    }
  }
  return true;
}

// `word` is lower-case UTF-8; letter case is ignored (folding keeps byte lengths). The first
// byte is compared first: the readers ask at every closing bracket of a script.
bool HasWordAt(std::string_view text, std::size_t at, std::string_view word) {
  return at <= text.size() && text.size() - at >= word.size() && !word.empty() &&
         (text[at] == word[0] || Byte(text[at]) >= 0x80) &&
         EqualsIgnoreCaseUtf8(text.substr(at, word.size()), word);
}

// End of the run of ASCII bytes that starts at `i`, eight bytes at a time.
std::size_t AsciiRunEnd(std::string_view text, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (text.size() - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & kHighBits) != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(word & kHighBits)) / 8;
      }
      break;
    }
    i += 8;
  }
  while (i < text.size() && Byte(text[i]) < 0x80) {
    ++i;
  }
  return i;
}

// How many of the eight bytes at `at` (a character boundary) are ASCII or whole two-byte
// sequences, the stuff of Cyrillic text, all checked at once: 8, 7 when the last byte starts a
// pair that the next word ends, or 0 when anything else is there.
std::size_t ShortSequencesInWord(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::uint64_t word;
  std::memcpy(&word, text.data() + at, sizeof word);
  if constexpr (std::endian::native != std::endian::little) {
    return 0;
  }
  const std::uint64_t high = word & kHighBits;
  if (high == 0) {
    return 8;
  }
  const std::uint64_t bit6 = (word << 1) & kHighBits;
  const std::uint64_t bit5 = (word << 2) & kHighBits;
  const std::uint64_t leads = high & bit6;           // 11xxxxxx
  const std::uint64_t continuations = high & ~bit6;  // 10xxxxxx
  // A lead must be 110xxxxx but not C0 or C1 (overlong), i.e. have one of bits 1 to 4 set.
  const std::uint64_t any_low_bits =
      ((word & 0x1E1E1E1E1E1E1E1Eull) + 0x7F7F7F7F7F7F7F7Full) & kHighBits;
  if ((leads & bit5) != 0 || (leads & ~any_low_bits) != 0) {
    return 0;
  }
  // Every continuation right after a lead, every lead followed by one (or by the next word).
  if (continuations != (leads << 8)) {
    return 0;
  }
  return (leads >> 56) != 0 ? 7 : 8;
}

// IsWellFormedUtf8 at the speed of the page readers: eight bytes of ASCII or Cyrillic at a time;
// other sequences one by one.
bool IsWellFormedUtf8Quickly(std::string_view text) {
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    if (size - i >= 8) {
      if (const std::size_t taken = ShortSequencesInWord(text, i); taken != 0) {
        i += taken;
        continue;
      }
    }
    const Utf8Sequence sequence = MeasureUtf8Sequence(text, i);
    if (!sequence.WellFormed) {
      return false;
    }
    i += sequence.Length;
  }
  return true;
}

// A page with a few broken sequences (one cut off by a proxy, one pasted from elsewhere) is
// still UTF-8; Windows-1251 Cyrillic almost never forms a valid multi-byte sequence.
bool IsMostlyUtf8(std::string_view text) {
  std::size_t well_formed = 0;
  std::size_t malformed = 0;
  std::size_t i = 0;
  while ((i = AsciiRunEnd(text, i)) < text.size()) {
    const Utf8Sequence sequence = MeasureUtf8Sequence(text, i);
    (sequence.WellFormed ? well_formed : malformed) += 1;
    i += sequence.Length;
  }
  return well_formed >= 8 * malformed;
}

enum class DeclaredCharset { kNone, kUtf8, kWindows1251 };

bool EndsTagName(std::string_view text, std::size_t at) {
  return at >= text.size() || text[at] == ' ' || text[at] == '\t' || text[at] == '\n' ||
         text[at] == '\r' || text[at] == '/' || text[at] == '>';
}

// The charset that a <meta> tag near the top of the page names (<script charset=...> names
// only the script's).
DeclaredCharset MetaCharset(std::string_view page) {
  const std::string_view head = page.substr(0, kCharsetPrescan);
  for (std::size_t lt = head.find('<'); lt != kNone; lt = head.find('<', lt + 1)) {
    if (!StartsWithIgnoreCase(head, lt + 1, "meta") || !EndsTagName(head, lt + 5)) {
      continue;
    }
    const std::string_view rest = head.substr(lt, kMaxMetaTag);
    std::string tag(rest.substr(0, rest.find('>')));
    std::transform(tag.begin(), tag.end(), tag.begin(), LowerAscii);
    constexpr std::string_view kCharset = "charset";
    const std::size_t at = tag.find(kCharset);
    if (at == kNone) {
      continue;
    }
    std::size_t i = at + kCharset.size();
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t')) {
      ++i;
    }
    if (i >= tag.size() || tag[i] != '=') {
      continue;
    }
    ++i;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '"' || tag[i] == '\'')) {
      ++i;
    }
    std::size_t end = i;
    while (end < tag.size() && (IsAsciiLetter(tag[end]) || IsAsciiDigit(tag[end]) ||
                                tag[end] == '-' || tag[end] == '_')) {
      ++end;
    }
    const std::string_view name = std::string_view(tag).substr(i, end - i);
    if (name == "windows-1251" || name == "cp1251" || name == "win-1251" || name == "x-cp1251") {
      return DeclaredCharset::kWindows1251;
    }
    if (name == "utf-8" || name == "utf8") {
      return DeclaredCharset::kUtf8;
    }
    return DeclaredCharset::kNone;  // another charset: the bytes decide
  }
  return DeclaredCharset::kNone;
}

// Straight to UTF-8, ASCII runs copied whole: the few Windows-1251 pages are as long as others.
std::string Windows1251ToUtf8(std::string_view bytes) {
  struct Encoded {
    char Bytes[3];
    std::size_t Length;
  };
  static const std::array<Encoded, 128> kHigh = [] {
    std::array<Encoded, 128> table{};
    for (std::size_t k = 0; k < table.size(); ++k) {
      const std::string utf8 =
          Utf16ToUtf8(Windows1251ToUtf16(std::string(1, static_cast<char>(0x80 + k))));
      table[k].Length = std::min(utf8.size(), sizeof table[k].Bytes);
      std::memcpy(table[k].Bytes, utf8.data(), table[k].Length);
    }
    return table;
  }();
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t run_end = AsciiRunEnd(bytes, i);
    out.append(bytes.substr(i, run_end - i));
    for (i = run_end; i < bytes.size() && Byte(bytes[i]) >= 0x80; ++i) {
      const Encoded& encoded = kHigh[Byte(bytes[i]) - 0x80];
      out.append(encoded.Bytes, encoded.Length);
    }
  }
  return out;
}

std::string ReplaceMalformedUtf8(std::string_view bytes) {
  return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

// ---- Character references

struct NamedReference {
  std::string_view Name;  // after "&", with its ";"
  std::string_view Text;
};

constexpr NamedReference kNamedReferences[] = {
    {"amp;", "&"},         {"lt;", "<"},     {"gt;", ">"},     {"quot;", "\""}, {"apos;", "'"},
    {"nbsp;", "\xC2\xA0"}, {"commat;", "@"}, {"period;", "."}, {"colon;", ":"}, {"lowbar;", "_"},
    {"plus;", "+"},        {"lsqb;", "["},   {"rsqb;", "]"},   {"lpar;", "("},  {"rpar;", ")"},
    {"lcub;", "{"},        {"rcub;", "}"},
};

// Reads the numeric reference whose "&#" is at `at`: appends its character and returns the
// position after it (and its optional ";"), or returns `at` when no digits follow.
std::size_t ReadNumericReference(std::string_view text, std::size_t at, std::string& out) {
  std::size_t i = at + 2;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) {
    ++i;
  }
  const std::size_t digits_begin = i;
  char32_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigitValue(static_cast<unsigned char>(text[i]));
    if (digit < 0 || (!hex && digit > 9)) {
      break;
    }
    // Saturates above the last code point, so any number of digits reads in one pass.
    value = std::min<char32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
  }
  if (i == digits_begin) {
    return at;
  }
  if (i < text.size() && text[i] == ';') {
    ++i;
  }
  const bool valid = value != 0 && value < 0x110000 && (value < 0xD800 || value > 0xDFFF);
  AppendUtf8(out, valid ? value : 0xFFFD);
  return i;
}

// Names that can spell part of an address or an obfuscation marker.
constexpr std::string_view kAddressReferenceNames[] = {
    "commat;", "period;", "colon;", "lowbar;", "plus;", "lsqb;",
    "rsqb;",   "lpar;",   "rpar;",  "lcub;",   "rcub;",
};

bool StartsAddressReference(std::string_view text, std::size_t ampersand) {
  if (ampersand + 1 >= text.size()) {
    return false;
  }
  const char first = text[ampersand + 1];
  if (first == '#') {
    return true;
  }
  // Most references on a page are &nbsp;, &amp; and &quot;: one comparison turns them away.
  if (first != 'c' && first != 'p' && first != 'l' && first != 'r') {
    return false;
  }
  const std::string_view rest = text.substr(ampersand + 1);
  return std::any_of(std::begin(kAddressReferenceNames), std::end(kAddressReferenceNames),
                     [&](std::string_view name) { return rest.starts_with(name); });
}

bool HasAddressReference(std::string_view text) {
  for (std::size_t at = text.find('&'); at != kNone; at = text.find('&', at + 1)) {
    if (StartsAddressReference(text, at)) {
      return true;
    }
  }
  return false;
}

// ---- Blanks and markers

// Length of the blank at `at`: a space, TAB, line break, no-break space or "&nbsp;"; 0 if none.
std::size_t BlankLength(std::string_view text, std::size_t at) {
  if (at >= text.size()) {
    return 0;
  }
  const char c = text[at];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
    return 1;
  }
  if (c == '\xC2' && at + 1 < text.size() && text[at + 1] == '\xA0') {
    return 2;
  }
  if (c == '&' && text.substr(at + 1).starts_with("nbsp;")) {
    return 6;
  }
  return 0;
}

// Length of the blank that ends just before `end`; 0 if none.
std::size_t BlankLengthBefore(std::string_view text, std::size_t end) {
  if (end == 0) {
    return 0;
  }
  const char c = text[end - 1];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
    return 1;
  }
  if (c == '\xA0' && end >= 2 && text[end - 2] == '\xC2') {
    return 2;
  }
  if (c == ';' && end >= 6 && text.substr(end - 6, 6) == "&nbsp;") {
    return 6;
  }
  return 0;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  for (int k = 0; k < kMaxBlanks; ++k) {
    const std::size_t length = BlankLength(text, at);
    if (length == 0) {
      break;
    }
    at += length;
  }
  return at;
}

std::size_t SkipBlanksBack(std::string_view text, std::size_t end) {
  for (int k = 0; k < kMaxBlanks; ++k) {
    const std::size_t length = BlankLengthBefore(text, end);
    if (length == 0) {
      break;
    }
    end -= length;
  }
  return end;
}

char OpeningOf(char close) {
  switch (close) {
    case ']':
      return '[';
    case ')':
      return '(';
    case '}':
      return '{';
    default:
      return 0;
  }
}

char ClosingOf(char open) {
  switch (open) {
    case '[':
      return ']';
    case '(':
      return ')';
    case '{':
      return '}';
    default:
      return 0;
  }
}

constexpr std::string_view kSobaka = "собака";  // Russian for the "@" sign
constexpr std::string_view kTochka = "точка";   // "dot"

// The position after a "[dot]"-like marker (blanks around it allowed) that starts at or after
// `at`, or kNone.
std::size_t DotMarkerEnd(std::string_view text, std::size_t at) {
  std::size_t i = SkipBlanks(text, at);
  if (i >= text.size() || ClosingOf(text[i]) == 0) {
    return kNone;
  }
  const char close = ClosingOf(text[i]);
  i = SkipBlanks(text, i + 1);
  if (StartsWithIgnoreCase(text, i, "dot")) {
    i += 3;
  } else if (HasWordAt(text, i, kTochka)) {
    i += kTochka.size();
  } else {
    return kNone;
  }
  i = SkipBlanks(text, i);
  if (i >= text.size() || text[i] != close) {
    return kNone;
  }
  return SkipBlanks(text, i + 1);
}

// ---- Candidates

// Start of the local part that ends at `end`, or kNone when it is empty or too long, or glued to
// a percent escape (the rest of "%69nfo@" is not an address).
std::size_t LocalPartStart(std::string_view text, std::size_t end) {
  std::size_t begin = end;
  while (begin > 0 && end - begin <= kMaxLocalPart && IsLocalPartChar(text[begin - 1])) {
    --begin;
  }
  if (end - begin > kMaxLocalPart || (begin > 0 && text[begin - 1] == '%')) {
    return kNone;
  }
  while (begin < end && text[begin] == '.') {
    ++begin;  // an ellipsis or a full stop before the address
  }
  return begin == end ? kNone : begin;
}

bool IsCyrillicLetter(char32_t code) {
  return code >= 0x0400 && code <= 0x045F;
}

bool IsLowerCyrillicLetter(char32_t code) {
  return code >= 0x0430 && code <= 0x045F;
}

// The two-byte character at `at` when it is a Cyrillic letter, else 0.
char32_t CyrillicLetterAt(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || (text[at] != '\xD0' && text[at] != '\xD1') ||
      !IsContinuation(text[at + 1])) {
    return 0;
  }
  const char32_t code = ((Byte(text[at]) & 0x1F) << 6) | (Byte(text[at + 1]) & 0x3F);
  return IsCyrillicLetter(code) ? code : 0;
}

struct HostRead {
  std::string Host;  // lower-case, markers read as dots, no dot or hyphen at the end
  std::size_t End;   // where reading stopped
  bool TooLong;
};

// The host name that starts at `at`. A host is written in one script, so a letter of the other
// ends it: "info@firma.ruПишите" and "info@firma.ru.Пишите" give "firma.ru".
HostRead ReadHost(std::string_view text, std::size_t at) {
  enum class Script { kNone, kLatin, kCyrillic };
  Script script = Script::kNone;
  HostRead read{{}, at, false};
  std::size_t i = at;
  while (i < text.size()) {
    const char c = text[i];
    if (IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-') {
      if (IsAsciiLetter(c)) {
        if (script == Script::kCyrillic) {
          break;
        }
        script = Script::kLatin;
      }
      read.Host += LowerAscii(c);
      ++i;
    } else if (c == '.') {
      read.Host += '.';
      ++i;
    } else if (const char32_t letter = CyrillicLetterAt(text, i); letter != 0) {
      if (script == Script::kLatin) {
        break;
      }
      script = Script::kCyrillic;
      AppendUtf8(read.Host, FoldCase(static_cast<char16_t>(letter)));
      i += 2;
    } else {
      const std::size_t after = DotMarkerEnd(text, i);
      if (after == kNone || read.Host.empty() || read.Host.back() == '.') {
        break;
      }
      read.Host += '.';
      i = after;
    }
    if (read.Host.size() > kMaxHost) {
      read.TooLong = true;
      break;
    }
  }
  read.End = i;
  while (!read.Host.empty() && (read.Host.back() == '.' || read.Host.back() == '-')) {
    read.Host.pop_back();  // "пишите на info@firma.ru."
  }
  return read;
}

// The addresses one kind of spelling gave, each once, with the first place it was found at: a
// page that repeats an address a million times holds it once. Addresses found at one place (the
// several of one mailto: link) keep the order they were read in.
class FoundAddresses {
 public:
  void Add(std::size_t position, std::string address) {
    const Place place{position, first_place_.size()};
    const auto [entry, added] = first_place_.try_emplace(std::move(address), place);
    if (!added && position < entry->second.Position) {
      entry->second.Position = position;
    }
  }

  // Appends in page order those not in `seen` yet.
  void AppendNew(std::vector<std::string>& addresses, std::unordered_set<std::string>& seen) const {
    std::vector<std::pair<Place, const std::string*>> in_order;
    in_order.reserve(first_place_.size());
    for (const auto& [address, place] : first_place_) {
      in_order.emplace_back(place, &address);
    }
    std::sort(in_order.begin(), in_order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [place, address] : in_order) {
      if (seen.insert(*address).second) {
        addresses.push_back(*address);
      }
    }
  }

 private:
  struct Place {
    std::size_t Position = 0;
    std::size_t Order = 0;  // how many addresses were known before this one
    auto operator<=>(const Place&) const = default;
  };
  std::unordered_map<std::string, Place> first_place_;
};

// Reads the address whose local part ends at `local_end` and whose host starts at `host_begin`,
// keeps it when acceptable, and returns where the host reading stopped.
std::size_t TakeCandidate(std::string_view text, std::size_t local_end, std::size_t host_begin,
                          FoundAddresses& found) {
  const std::size_t begin = LocalPartStart(text, local_end);
  if (begin == kNone) {
    return host_begin;
  }
  HostRead host = ReadHost(text, host_begin);
  if (host.TooLong || host.Host.find('.') == std::string::npos) {
    return host.End;
  }
  std::string address;
  address.reserve(local_end - begin + 1 + host.Host.size());
  for (std::size_t k = begin; k < local_end; ++k) {
    address += LowerAscii(text[k]);
  }
  address += '@';
  address += host.Host;
  if (IsAcceptableEmailAddress(address)) {
    found.Add(begin, std::move(address));
  }
  return host.End;
}

void ReadMailtoValue(std::string_view value, std::size_t position, FoundAddresses& found) {
  value = value.substr(0, value.find('?'));
  while (value.starts_with('/')) {
    value.remove_prefix(1);
  }
  const std::string decoded = PercentDecodeUtf8(value);
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const std::size_t separator = rest.find_first_of(",;");
    std::string address = FoldCaseUtf8(Trim(rest.substr(0, separator)));
    if (IsAcceptableEmailAddress(address)) {
      found.Add(position, std::move(address));
    }
    if (separator == kNone) {
      break;
    }
    rest.remove_prefix(separator + 1);
  }
}

void FindMailtoLinks(std::string_view text, FoundAddresses& found) {
  constexpr std::string_view kScheme = "mailto";
  std::size_t from = 0;
  for (std::size_t colon; (colon = text.find(':', from)) != kNone;) {
    from = colon + 1;
    if (colon < kScheme.size() || !StartsWithIgnoreCase(text, colon - kScheme.size(), kScheme)) {
      continue;
    }
    const std::size_t scheme = colon - kScheme.size();
    const char before = scheme > 0 ? text[scheme - 1] : ' ';
    std::string_view stops = " \t\r\n\"'<>";
    if (before == '"') {
      stops = "\"<>";
    } else if (before == '\'') {
      stops = "'<>";
    }
    const std::string_view window = text.substr(colon + 1, kMaxMailtoValue);
    const std::string_view value = window.substr(0, window.find_first_of(stops));
    // The next search starts after this href, so no byte is read twice.
    from = colon + 1 + value.size();
    ReadMailtoValue(value, scheme, found);
  }
}

void FindPlainAddresses(std::string_view text, FoundAddresses& found) {
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('@', from)) != kNone;) {
    from = std::max(at + 1, TakeCandidate(text, at, at + 1, found));
  }
}

// "name [at] host.ru", "name(собака)host.ru", found from their closing brackets.
void FindBracketedMarkers(std::string_view text, char close, FoundAddresses& found) {
  const char open = OpeningOf(close);
  for (std::size_t at = text.find(close); at != kNone; at = text.find(close, at + 1)) {
    // Scripts are full of brackets; only the last byte of "at", "собака" or a blank can come
    // before a marker's closing one.
    const char last = at > 0 ? text[at - 1] : 0;
    if (last != 't' && last != 'T' && last != '\xB0' && last != '\x90' && last != ' ' &&
        last != '\t' && last != '\n' && last != '\r' && last != '\xA0' && last != ';') {
      continue;
    }
    const std::size_t word_end = SkipBlanksBack(text, at);
    std::size_t word_begin;
    if (word_end >= 2 && StartsWithIgnoreCase(text, word_end - 2, "at")) {
      word_begin = word_end - 2;
    } else if (word_end >= kSobaka.size() && HasWordAt(text, word_end - kSobaka.size(), kSobaka)) {
      word_begin = word_end - kSobaka.size();
    } else {
      continue;
    }
    const std::size_t inside = SkipBlanksBack(text, word_begin);
    if (inside == 0 || text[inside - 1] != open) {
      continue;
    }
    TakeCandidate(text, SkipBlanksBack(text, inside - 1), SkipBlanks(text, at + 1), found);
  }
}

// "name собака host.ru", found from the second byte of its "б" or "Б", which is rare in text.
void FindSpelledMarkers(std::string_view text, FoundAddresses& found) {
  constexpr std::size_t kBeforeB = 4;  // the bytes of "со" before "б"
  for (const char second_byte : {'\xB1', '\x91'}) {
    for (std::size_t at = text.find(second_byte); at != kNone;
         at = text.find(second_byte, at + 1)) {
      if (at < kBeforeB + 1) {
        continue;
      }
      const std::size_t word_begin = at - 1 - kBeforeB;
      const std::size_t word_end = word_begin + kSobaka.size();
      if (!HasWordAt(text, word_begin, kSobaka)) {
        continue;
      }
      const std::size_t local_end = SkipBlanksBack(text, word_begin);
      const std::size_t host_begin = SkipBlanks(text, word_end);
      if (local_end == word_begin || host_begin == word_end) {
        continue;  // glued to other words
      }
      TakeCandidate(text, local_end, host_begin, found);
    }
  }
}

// ---- Acceptance

constexpr std::string_view kAssetExtensions[] = {
    "png",  "jpg", "jpeg", "gif", "svg", "webp", "ico",  "bmp", "tif", "tiff", "avif",
    "heic", "css", "js",   "mjs", "map", "json", "woff", "ttf", "otf", "eot",  "mp4",
    "webm", "mp3", "pdf",  "zip", "php", "html", "htm",  "xml", "txt",
};

// Cyrillic top-level domains an organization's address may use.
constexpr std::string_view kCyrillicTopLevel[] = {
    "рф",   "рус", "москва", "онлайн", "сайт", "орг", "ком",
    "дети", "укр", "бел",    "срб",    "мкд",  "мон",
};

// Reserved for documentation and tests.
constexpr std::string_view kReservedTopLevel[] = {"example", "test", "invalid", "localhost",
                                                  "local"};

// Names that forms and templates show as samples, under any top-level domain.
constexpr std::string_view kPlaceholderNames[] = {
    "example",  "domain", "yourdomain", "yoursite", "mysite",   "mydomain", "yourcompany",
    "sitename", "пример", "домен",      "вашсайт",  "вашдомен", "мойсайт",  "сайт",
};

constexpr std::string_view kPlaceholderDomains[] = {"site.ru", "site.com", "test.ru", "test.com"};

template <std::size_t N>
bool IsOneOf(std::string_view value, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Hex digits with both a digit and a letter among them, as every generated key has.
bool IsHexToken(std::string_view text) {
  const bool hex = std::all_of(text.begin(), text.end(),
                               [](char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f'); });
  return hex && std::any_of(text.begin(), text.end(), IsAsciiDigit) &&
         !std::all_of(text.begin(), text.end(), IsAsciiDigit);
}

bool IsAcceptableLocalPart(std::string_view local) {
  if (local.empty() || local.size() > kMaxLocalPart || local.front() == '.' ||
      local.back() == '.' || local.find("..") != kNone) {
    return false;
  }
  for (const char c : local) {
    if (!IsLocalPartChar(c) || (c >= 'A' && c <= 'Z')) {
      return false;
    }
  }
  return !(local.size() >= kMinHexToken && IsHexToken(local));
}

enum class LabelKind { kInvalid, kLatin, kCyrillic };

LabelKind ClassifyLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') {
    return LabelKind::kInvalid;
  }
  bool latin = false;
  bool cyrillic = false;
  for (std::size_t i = 0; i < label.size();) {
    const char c = label[i];
    if ((c >= 'a' && c <= 'z')) {
      latin = true;
      ++i;
    } else if (IsAsciiDigit(c) || c == '-') {
      ++i;
    } else if (const char32_t letter = CyrillicLetterAt(label, i);
               letter != 0 && IsLowerCyrillicLetter(letter)) {
      cyrillic = true;
      i += 2;
    } else {
      return LabelKind::kInvalid;
    }
  }
  if (latin && cyrillic) {
    return LabelKind::kInvalid;
  }
  return cyrillic ? LabelKind::kCyrillic : LabelKind::kLatin;
}

bool IsAcceptableTopLevel(std::string_view label, LabelKind kind) {
  if (kind == LabelKind::kCyrillic) {
    return IsOneOf(label, kCyrillicTopLevel);
  }
  if (label.starts_with("xn--")) {
    return label.size() >= 6;
  }
  return label.size() >= 2 &&
         std::all_of(label.begin(), label.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
         !IsOneOf(label, kAssetExtensions);
}

bool IsErrorReportingLabel(std::string_view label) {
  return label == "sentry" || label.starts_with("sentry-");
}

}  // namespace

bool IsAcceptableEmailAddress(std::string_view address) {
  const std::size_t at = address.find('@');
  if (address.size() > kMaxAddress || at == kNone || address.find('@', at + 1) != kNone) {
    return false;
  }
  const std::string_view local = address.substr(0, at);
  const std::string_view host = address.substr(at + 1);
  if (!IsAcceptableLocalPart(local) || host.empty() || host.size() > kMaxHost) {
    return false;
  }
  std::string_view name;  // the label before the top-level one
  std::string_view top;
  LabelKind kind = LabelKind::kInvalid;
  for (std::string_view rest = host;;) {
    const std::size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    kind = ClassifyLabel(label);
    if (kind == LabelKind::kInvalid || IsErrorReportingLabel(label)) {
      return false;
    }
    name = top;
    top = label;
    if (dot == kNone) {
      break;
    }
    rest.remove_prefix(dot + 1);
  }
  if (name.data() == nullptr || !IsAcceptableTopLevel(top, kind) ||
      IsOneOf(top, kReservedTopLevel) || IsOneOf(name, kPlaceholderNames)) {
    return false;
  }
  const std::string_view domain = host.substr(host.size() - name.size() - 1 - top.size());
  return !IsOneOf(domain, kPlaceholderDomains) && domain != "wixpress.com";
}

std::string_view SitePageUtf8(std::string_view page, std::string& storage) {
  if (page.starts_with(kUtf8ByteOrderMark)) {
    page.remove_prefix(kUtf8ByteOrderMark.size());
    if (IsWellFormedUtf8Quickly(page)) {
      return page;
    }
    storage = ReplaceMalformedUtf8(page);
    return storage;
  }
  const DeclaredCharset declared = MetaCharset(page);
  if (declared == DeclaredCharset::kWindows1251) {
    if (AsciiRunEnd(page, 0) == page.size()) {
      return page;
    }
    storage = Windows1251ToUtf8(page);
    return storage;
  }
  if (IsWellFormedUtf8Quickly(page)) {
    return page;
  }
  storage = declared == DeclaredCharset::kUtf8 || IsMostlyUtf8(page) ? ReplaceMalformedUtf8(page)
                                                                     : Windows1251ToUtf8(page);
  return storage;
}

std::string DecodeCharacterReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find('&'); at != kNone; at = text.find('&', at)) {
    out.append(text.substr(copied, at - copied));
    std::size_t next = at;
    if (at + 1 < text.size() && text[at + 1] == '#') {
      next = ReadNumericReference(text, at, out);
    } else {
      const std::string_view rest = text.substr(at + 1);
      for (const NamedReference& reference : kNamedReferences) {
        if (rest.starts_with(reference.Name)) {
          out.append(reference.Text);
          next = at + 1 + reference.Name.size();
          break;
        }
      }
    }
    if (next == at) {
      out += '&';
      ++next;
    }
    copied = at = next;
  }
  out.append(text.substr(copied));
  return out;
}

std::string PercentDecodeUtf8(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(Byte(text[i + 1])) >= 0 &&
        HexDigitValue(Byte(text[i + 2])) >= 0) {
      bytes += static_cast<char>(HexDigitValue(Byte(text[i + 1])) * 16 +
                                 HexDigitValue(Byte(text[i + 2])));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return IsWellFormedUtf8Quickly(bytes) ? bytes : Windows1251ToUtf8(bytes);
}

std::vector<std::string> FindEmailAddresses(std::string_view page) {
  std::string storage;
  std::string_view text = SitePageUtf8(page, storage);
  // Entity-spelled addresses ("info&#64;firma.ru", a mailto: written in references) read like
  // plain ones once decoded; most pages have no such reference and are not copied.
  std::string decoded;
  if (HasAddressReference(text)) {
    decoded = DecodeCharacterReferences(text);
    text = decoded;
  }

  FoundAddresses mailto;
  FindMailtoLinks(text, mailto);
  FoundAddresses plain;
  FindPlainAddresses(text, plain);
  FoundAddresses obfuscated;
  for (const char close : {']', ')', '}'}) {
    FindBracketedMarkers(text, close, obfuscated);
  }
  FindSpelledMarkers(text, obfuscated);

  std::vector<std::string> addresses;
  std::unordered_set<std::string> seen;
  for (const FoundAddresses* found : {&mailto, &plain, &obfuscated}) {
    found->AppendNew(addresses, seen);
  }
  return addresses;
}

std::string JoinEmailAddresses(const std::vector<std::string>& addresses) {
  std::string joined;
  const std::size_t count = std::min(addresses.size(), kMaxEmailsPerRow);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      joined += ", ";
    }
    joined += addresses[i];
  }
  return joined;
}

}  // namespace mirava::analysis
