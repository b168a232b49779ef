/*
 * Splits the bytes into lines that each keep their own line break, so Bytes() rebuilds untouched
 * lines byte for byte. Lookups go through FindSection and then FindKey. SetValue changes or
 * inserts only the one line it needs. Section and key names are compared trimmed and without
 * letter case, and lines starting with ";" or "#" are never keys.
 */
#include "config/ini_file.h"

#include "analysis/text_encoding.h"
#include "analysis/whole_number.h"

namespace mirava::config {
namespace {

// The line break given to every line SetValue adds, and to an unterminated last line before
// something is added after it.
constexpr std::string_view kNewLine = "\r\n";

bool SameName(std::string_view a, std::string_view b) {
  return analysis::EqualsIgnoreCaseUtf8(analysis::Trim(a), analysis::Trim(b));
}

// The name of a "[name]" line, or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view text) {
  const std::string_view trimmed = analysis::Trim(text);
  if (trimmed.empty() || trimmed.front() != '[') {
    return std::nullopt;
  }
  // Text after the first "]" is ignored, so "[Main] ; note" names Main. A "[" line without "]" is
  // no header, so it stays inside the section above it.
  const std::size_t close = trimmed.find(']');
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  return analysis::Trim(trimmed.substr(1, close - 1));
}

bool IsComment(std::string_view text) {
  const std::string_view trimmed = analysis::Trim(text);
  return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

}  // namespace

std::optional<int> ParseInteger(std::string_view text) {
  // A settings file may carry "+"; a "+" with a "-" after it is no number.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  return analysis::ParseWholeNumber(text);
}

IniDocument::IniDocument(std::string_view bytes) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    // CR, LF and CR LF each end a line, CR LF counting as one two-byte break. "a\r\nb" gives
    // {"a","\r\n"} and {"b",""}, while "a\n" gives only {"a","\n"}, with no empty line after it.
    std::size_t stop = bytes.find_first_of("\r\n", start);
    if (stop == std::string_view::npos) {
      lines_.push_back({std::string(bytes.substr(start)), ""});
      break;
    }
    const std::size_t ending_size =
        (bytes[stop] == '\r' && stop + 1 < bytes.size() && bytes[stop + 1] == '\n') ? 2 : 1;
    lines_.push_back({std::string(bytes.substr(start, stop - start)),
                      std::string(bytes.substr(stop, ending_size))});
    start = stop + ending_size;
  }
}

std::optional<IniDocument::SectionSpan> IniDocument::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::string_view text = lines_[i].Text;
    // Only the first line may start with the UTF-8 byte order mark; it is skipped there so a
    // leading "[Settings]" still matches.
    if (i == 0 && text.starts_with(analysis::kUtf8ByteOrderMark)) {
      text.remove_prefix(analysis::kUtf8ByteOrderMark.size());
    }
    const auto name = SectionName(text);
    if (!name || !SameName(*name, section)) {
      continue;
    }
    SectionSpan span{i, i + 1};
    // The section runs to the next header, whatever its name, or to the end; a later section of
    // the same name is never looked at.
    while (span.End < lines_.size() && !SectionName(lines_[span.End].Text)) {
      ++span.End;
    }
    return span;
  }
  return std::nullopt;
}

std::optional<std::size_t> IniDocument::FindKey(const SectionSpan& span,
                                                std::string_view key) const {
  for (std::size_t i = span.Header + 1; i < span.End; ++i) {
    const std::string_view text = lines_[i].Text;
    const std::size_t equals = text.find('=');
    // The key is what stands before the first "=", trimmed, so " Threads = 4" matches Threads.
    if (equals == std::string_view::npos || IsComment(text)) {
      continue;
    }
    if (SameName(text.substr(0, equals), key)) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::string> IniDocument::Value(std::string_view section,
                                              std::string_view key) const {
  const auto span = FindSection(section);
  if (!span) {
    return std::nullopt;
  }
  const auto index = FindKey(*span, key);
  if (!index) {
    return std::nullopt;
  }
  const std::string_view text = lines_[*index].Text;
  // Everything after the first "=" is the value, so "Base=a=b" gives "a=b".
  return std::string(analysis::Trim(text.substr(text.find('=') + 1)));
}

int IniDocument::ReadInteger(std::string_view section, std::string_view key, int fallback) const {
  const auto text = Value(section, key);
  if (!text) {
    return fallback;
  }
  // A present value that is not an integer, such as "4x" or an empty one, also gives the fallback.
  return ParseInteger(*text).value_or(fallback);
}

void IniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  // The key is written as the caller spells it; a replaced line keeps its own line break but loses
  // its old spacing and letter case.
  std::string entry = std::string(key) + "=" + std::string(value);
  const auto span = FindSection(section);
  if (span) {
    if (const auto index = FindKey(*span, key)) {
      lines_[*index].Text = std::move(entry);
      return;
    }
    // After the section's last non-blank line, so blank separator lines stay below it.
    std::size_t at = span->End;
    // Stepping back never passes the line after the header, so at - 1 is always a valid index.
    // With the header at 0, an entry at 1, a blank line at 2 and the next header at 3, End is 3,
    // at stops at 2, and the new entry goes between the entry and the blank line.
    while (at > span->Header + 1 && analysis::Trim(std::string_view(lines_[at - 1].Text)).empty()) {
      --at;
    }
    // The line before may be the file's unterminated last line; it gets CR LF so the new entry
    // starts a line of its own.
    if (lines_[at - 1].Ending.empty()) {
      lines_[at - 1].Ending = kNewLine;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                  Line{std::move(entry), std::string(kNewLine)});
    return;
  }
  // With no such section, the section is appended after one blank line, added only when the last
  // line is not blank already; an empty document gets no blank line.
  if (!lines_.empty()) {
    if (lines_.back().Ending.empty()) {
      lines_.back().Ending = kNewLine;
    }
    if (!analysis::Trim(std::string_view(lines_.back().Text)).empty()) {
      lines_.push_back({"", std::string(kNewLine)});
    }
  }
  lines_.push_back({"[" + std::string(section) + "]", std::string(kNewLine)});
  lines_.push_back({std::move(entry), std::string(kNewLine)});
}

std::string IniDocument::Bytes() const {
  std::string bytes;
  for (const Line& line : lines_) {
    bytes += line.Text;
    bytes += line.Ending;
  }
  return bytes;
}

}  // namespace mirava::config
