/*
 * Turns a ScheduledRun into one crontab line and reads such a line back. Writing puts the minute,
 * the hour, two stars and the weekday field first. Then come the program and each argument,
 * single-quoted, and last the mark and the run's name. Reading finds the last mark, checks the
 * name, splits off five fields and unquotes the command. Parsing accepts only the shape that
 * writing produces: a fixed minute and hour, stars for day of month and month, and strictly
 * ascending weekdays. A line of ours edited into any other form is therefore ignored rather than
 * misread.
 */
#include "schedule/crontab_entry.h"

#include <vector>

#include "analysis/whole_number.h"

namespace mirava::schedule {

namespace {

constexpr std::string_view kMark = " # mirava-cli schedule ";

// Single quotes keep every byte as it is for the shell cron starts; a quote inside is closed,
// escaped and opened again.
std::string ShellQuoted(std::string_view value) {
  std::string quoted = "'";
  for (const char c : value) {
    if (c == '\'') {
      // A quote inside closes the quoting, adds an escaped quote and reopens it: it's becomes
      // 'it'\''s', which the shell reads as one word.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// The words of a command written by ShellQuoted, up to the mark; nothing when the text holds
// anything else (an unquoted character, an open quote).
std::optional<std::vector<std::string>> QuotedWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    std::string word;
    bool any = false;
    while (at < text.size() && text[at] != ' ') {
      // Quoted runs and \' pairs may follow each other within one word, as ShellQuoted writes
      // them: 'it'\''s' is read as it, then ', then s, giving it's.
      if (text[at] == '\'') {
        const std::size_t close = text.find('\'', at + 1);
        if (close == std::string_view::npos) {
          return std::nullopt;
        }
        // A pair of quotes with nothing between gives an empty word, so an empty argument written
        // as '' comes back as an empty argument.
        word.append(text.substr(at + 1, close - at - 1));
        at = close + 1;
        any = true;
      } else if (text.substr(at, 2) == "\\'") {
        word += '\'';
        at += 2;
        any = true;
      } else {
        return std::nullopt;
      }
    }
    if (!any) {
      return std::nullopt;
    }
    words.push_back(std::move(word));
  }
  return words;
}

// Splits off the first `count` blank-separated fields and leaves `rest` starting at the blank
// after the last one; it gives no fields when the text runs out first. Every field must be
// followed by a blank, so a line that ends after its fifth field is refused.
std::vector<std::string_view> Fields(std::string_view text, std::size_t count,
                                     std::string_view& rest) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (fields.size() < count) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
      ++at;
    }
    const std::size_t end = text.find_first_of(" \t", at);
    if (at >= text.size() || end == std::string_view::npos) {
      return {};
    }
    fields.push_back(text.substr(at, end - at));
    at = end;
  }
  rest = text.substr(at);
  return fields;
}

std::optional<int> NumberIn(std::string_view text, int low, int high) {
  const std::optional<int> number = analysis::ParseWholeNumber(text);
  // Any '-' is refused on its own, whatever ParseWholeNumber makes of it, so neither a signed
  // value nor a cron range such as 1-5 is ever taken.
  if (!number || *number < low || *number > high || text.find('-') != std::string_view::npos) {
    return std::nullopt;
  }
  return number;
}

// "*" for every day, else the days ascending ("1,4"; Sunday is 7).
std::optional<std::vector<int>> WeekdaysField(std::string_view field) {
  if (field == "*") {
    // An empty list stands for every day, as in ScheduleTime.Weekdays.
    return std::vector<int>{};
  }
  std::vector<int> days;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = field.find(',', begin);
    // For the last piece the length is npos, which takes the rest of the field.
    const std::optional<int> day = NumberIn(
        field.substr(begin, comma == std::string_view::npos ? comma : comma - begin), 1, 7);
    // Days must rise strictly, as WeekdaysText writes them: "1,4" passes, while "4,1" or "1,1"
    // makes the line not ours.
    if (!day || (!days.empty() && *day <= days.back())) {
      return std::nullopt;
    }
    days.push_back(*day);
    if (comma == std::string_view::npos) {
      return days;
    }
    begin = comma + 1;
  }
}

std::string WeekdaysText(const std::vector<int>& days) {
  if (days.empty()) {
    return "*";
  }
  std::string text;
  for (const int day : days) {
    if (!text.empty()) {
      text += ',';
    }
    text += std::to_string(day);
  }
  return text;
}

bool StorableInCrontab(std::string_view value) {
  return value.find_first_of("%\r\n") == std::string_view::npos;
}

}  // namespace

std::variant<std::string, CrontabEntryError> CrontabLine(const ScheduledRun& run) {
  if (!IsScheduleName(run.Name)) {
    return CrontabEntryError{"Недопустимое имя расписания «" + run.Name +
                             "»: латинские буквы, цифры, «-» и «_», не больше 64"};
  }
  // Day of month and month are always stars, which ParseCrontabLine demands back; for example,
  // Minute 30, Hour 9 and Weekdays {1,4} give "30 9 * * 1,4 ".
  std::string line = std::to_string(run.When.Minute) + " " + std::to_string(run.When.Hour) +
                     " * * " + WeekdaysText(run.When.Weekdays) + " ";
  std::vector<std::string> words{run.Program};
  words.insert(words.end(), run.Arguments.begin(), run.Arguments.end());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!StorableInCrontab(words[i])) {
      return CrontabEntryError{"Расписание cron не может хранить знак «%» или перевод строки: «" +
                               words[i] + "»"};
    }
    // Words are joined by single spaces, the separator QuotedWords skips between words.
    line += (i == 0 ? "" : " ") + ShellQuoted(words[i]);
  }
  line += kMark;
  line += run.Name;
  return line;
}

std::optional<ScheduledRun> ParseCrontabLine(std::string_view line) {
  // rfind takes the last mark, so a quoted argument that holds the same text cannot cut the line
  // short, because the name after the real mark holds no blank.
  const std::size_t mark = line.rfind(kMark);
  if (mark == std::string_view::npos) {
    return std::nullopt;
  }
  ScheduledRun run;
  // The name is everything after the mark, so trailing blanks or other text fail IsScheduleName
  // and the line is not ours.
  run.Name = std::string(line.substr(mark + kMark.size()));
  if (!IsScheduleName(run.Name)) {
    return std::nullopt;
  }
  std::string_view command;
  const std::vector<std::string_view> fields = Fields(line.substr(0, mark), 5, command);
  // Fields 2 and 3 must be literal stars, the only form CrontabLine writes.
  if (fields.size() != 5 || fields[2] != "*" || fields[3] != "*") {
    return std::nullopt;
  }
  const std::optional<int> minute = NumberIn(fields[0], 0, 59);
  const std::optional<int> hour = NumberIn(fields[1], 0, 23);
  std::optional<std::vector<int>> days = WeekdaysField(fields[4]);
  std::optional<std::vector<std::string>> words = QuotedWords(command);
  // A command with no words is refused, because the first word is the program.
  if (!minute || !hour || !days || !words || words->empty()) {
    return std::nullopt;
  }
  run.When.Minute = *minute;
  run.When.Hour = *hour;
  run.When.Weekdays = std::move(*days);
  run.Program = words->front();
  // The words after the program are its arguments, in order.
  run.Arguments.assign(words->begin() + 1, words->end());
  return run;
}

}  // namespace mirava::schedule
