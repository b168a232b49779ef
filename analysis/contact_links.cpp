#include "analysis/contact_links.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "analysis/email_addresses.h"
#include "analysis/text_encoding.h"

namespace mirava::analysis {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
// A contact link says what it is in a few words; a link wrapped around a whole card is read only
// this far.
constexpr std::size_t kMaxLinkText = 8 * 1024;
// Longer hrefs are data, not pages.
constexpr std::size_t kMaxHref = 4 * 1024;

// Lower-case; the Latin spellings are those of Russian words in site addresses.
constexpr std::string_view kContactWords[] = {
    "контакт", "contact",    "о компании", "about",     "реквизит",
    "kontakt", "o-kompanii", "o_kompanii", "okompanii", "rekvizit",
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool EqualsIgnoreCaseAscii(std::string_view text, std::string_view lower_word) {
  return text.size() == lower_word.size() &&
         std::equal(text.begin(), text.end(), lower_word.begin(),
                    [](char a, char b) { return LowerAscii(a) == b; });
}

bool EndsTagName(std::string_view text, std::size_t at) {
  return at >= text.size() || IsBlank(text[at]) || text[at] == '>' || text[at] == '/';
}

// "<a" at `lt`, as a tag of its own (not "<abbr>" or "<address>").
bool IsAnchorStart(std::string_view text, std::size_t lt) {
  return lt + 1 < text.size() && LowerAscii(text[lt + 1]) == 'a' && EndsTagName(text, lt + 2);
}

bool IsAnchorEnd(std::string_view text, std::size_t lt) {
  return lt + 2 < text.size() && text[lt + 1] == '/' && LowerAscii(text[lt + 2]) == 'a' &&
         EndsTagName(text, lt + 3);
}

struct AnchorTag {
  std::string_view Href;
  bool HasHref;
  bool Closed;      // a tag the page cuts off is dropped, as browsers drop it
  std::size_t End;  // after its ">", or the end of the page
};

// The attributes of the tag whose name ends at `at`, read as browsers read them: a quoted value
// runs to its closing quote whatever it holds. Every step consumes at least one byte.
AnchorTag ReadAnchorTag(std::string_view text, std::size_t at) {
  AnchorTag tag{{}, false, false, text.size()};
  std::size_t i = at;
  while (i < text.size()) {
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '/')) {
      ++i;
    }
    if (i >= text.size()) {
      break;
    }
    if (text[i] == '>') {
      tag.Closed = true;
      tag.End = i + 1;
      return tag;
    }
    const std::size_t name_begin = i++;
    while (i < text.size() && !IsBlank(text[i]) && text[i] != '/' && text[i] != '>' &&
           text[i] != '=') {
      ++i;
    }
    const std::string_view name = text.substr(name_begin, i - name_begin);
    std::size_t j = i;
    while (j < text.size() && IsBlank(text[j])) {
      ++j;
    }
    if (j >= text.size() || text[j] != '=') {
      continue;  // an attribute without a value
    }
    i = j + 1;
    while (i < text.size() && IsBlank(text[i])) {
      ++i;
    }
    std::string_view value;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      const std::size_t close = text.find(text[i], i + 1);
      const std::size_t value_end = close == kNone ? text.size() : close;
      value = text.substr(i + 1, value_end - (i + 1));
      i = close == kNone ? text.size() : close + 1;
    } else {
      const std::size_t value_begin = i;
      while (i < text.size() && !IsBlank(text[i]) && text[i] != '>') {
        ++i;
      }
      value = text.substr(value_begin, i - value_begin);
    }
    if (!tag.HasHref && EqualsIgnoreCaseAscii(name, "href")) {
      tag.Href = value;
      tag.HasHref = true;
    }
  }
  return tag;
}

// Where the text of a link that starts at `from` ends: at its "</a>", at the next "<a" (which
// closes it in a browser too), or kMaxLinkText further on.
std::size_t LinkTextEnd(std::string_view text, std::size_t from) {
  const std::string_view window = text.substr(0, std::min(text.size(), from + kMaxLinkText));
  for (std::size_t lt = window.find('<', from); lt != kNone; lt = window.find('<', lt + 1)) {
    if (IsAnchorEnd(text, lt) || IsAnchorStart(text, lt)) {
      return lt;
    }
  }
  return window.size();
}

// The href as a browser takes it: references decoded, no TAB or line break, no blanks around.
std::string CleanHref(std::string_view raw) {
  std::string href = DecodeCharacterReferences(raw);
  std::erase_if(href, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  const std::string_view trimmed = Trim(href);
  return std::string(trimmed);
}

// A page of the site: a relative address, or an http(s) one; never "#...", mailto:, tel:,
// javascript: or another scheme.
bool IsPageLink(std::string_view href) {
  // "<" or ">" in an href is markup swallowed by a quote the page never closed.
  if (href.empty() || href.front() == '#' || href.find_first_of("<>") != kNone) {
    return false;
  }
  std::size_t i = 0;
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_letter(href[0])) {
    return true;
  }
  while (i < href.size() && (is_letter(href[i]) || (href[i] >= '0' && href[i] <= '9') ||
                             href[i] == '+' || href[i] == '-' || href[i] == '.')) {
    ++i;
  }
  if (i >= href.size() || href[i] != ':') {
    return true;  // no scheme: a relative address
  }
  const std::string_view scheme = href.substr(0, i);
  return EqualsIgnoreCaseAscii(scheme, "http") || EqualsIgnoreCaseAscii(scheme, "https");
}

// Tags removed, references decoded, every run of blanks (no-break spaces too) one space.
std::string LinkWords(std::string_view html) {
  std::string plain;
  plain.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    const std::size_t lt = html.find('<', i);
    plain.append(html.substr(i, lt == kNone ? kNone : lt - i));
    if (lt == kNone) {
      break;
    }
    const std::size_t gt = html.find('>', lt + 1);
    if (gt == kNone) {
      break;
    }
    plain += ' ';
    i = gt + 1;
  }
  const std::string decoded = DecodeCharacterReferences(plain);
  std::string words;
  words.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const bool no_break_space =
        decoded[i] == '\xC2' && i + 1 < decoded.size() && decoded[i + 1] == '\xA0';
    if (IsBlank(decoded[i]) || no_break_space) {
      i += no_break_space ? 1 : 0;
      if (!words.empty() && words.back() != ' ') {
        words += ' ';
      }
    } else {
      words += decoded[i];
    }
  }
  return words;
}

bool HasContactWord(std::string_view text) {
  const std::string folded = FoldCaseUtf8(text);
  return std::any_of(std::begin(kContactWords), std::end(kContactWords),
                     [&](std::string_view word) { return folded.find(word) != kNone; });
}

}  // namespace

std::vector<std::string> FindContactLinks(std::string_view page) {
  std::string storage;
  const std::string_view text = SitePageUtf8(page, storage);
  std::vector<std::string> links;
  std::unordered_set<std::string> seen;
  std::size_t from = 0;
  for (std::size_t lt; (lt = text.find('<', from)) != kNone;) {
    from = lt + 1;
    if (text.substr(lt).starts_with("<!--")) {
      const std::size_t close = text.find("-->", lt + 4);
      from = close == kNone ? text.size() : close + 3;  // commented-out links are not shown
      continue;
    }
    if (!IsAnchorStart(text, lt)) {
      continue;
    }
    const AnchorTag tag = ReadAnchorTag(text, lt + 2);
    const std::size_t text_end = LinkTextEnd(text, tag.End);
    // The next search starts after this link's text, which holds no other link.
    from = std::max(text_end, lt + 1);
    if (!tag.Closed || !tag.HasHref || tag.Href.size() > kMaxHref) {
      continue;
    }
    std::string href = CleanHref(tag.Href);
    if (!IsPageLink(href) ||
        (!HasContactWord(PercentDecodeUtf8(href)) &&
         !HasContactWord(LinkWords(text.substr(tag.End, text_end - tag.End))))) {
      continue;
    }
    if (seen.insert(href).second) {
      links.push_back(std::move(href));
    }
  }
  return links;
}

}  // namespace mirava::analysis
