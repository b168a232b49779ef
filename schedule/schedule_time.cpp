/*
 * Parses the WHEN text into a ScheduleTime and writes one back, either canonically or as Russian
 * prose. Parsing splits on blanks and folds the kind word and each day name with FoldCaseUtf8. It
 * then looks days up in parallel English and Russian tables, sorts them, removes duplicates and
 * reads the clock. Writing uses the same tables in reverse, so the canonical text has English day
 * names and two-digit hours and minutes whatever was typed.
 */
#include "schedule/schedule_time.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "analysis/text_encoding.h"
#include "analysis/whole_number.h"

namespace mirava::schedule {

namespace {

// The tables run in parallel with index 0 as Monday, so a day's number is its index plus one in
// both languages.
constexpr std::array<std::string_view, 7> kEnglishDays = {"mon", "tue", "wed", "thu",
                                                          "fri", "sat", "sun"};
constexpr std::array<std::string_view, 7> kRussianDays = {"пн", "вт", "ср", "чт", "пт", "сб", "вс"};
constexpr int kDaysInWeek = 7;

constexpr std::string_view kFormHint =
    "ожидается «daily ЧЧ:ММ» или «weekly ДНИ ЧЧ:ММ», например «weekly mon,thu 09:00»";

// Only space and tab separate words; runs of them and blanks at either end yield no empty words.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
    } else {
      word += c;
    }
  }
  if (!word.empty()) {
    words.push_back(std::move(word));
  }
  return words;
}

// 1..7 for a day's short name in either language, 0 when it is none.
int WeekdayOf(const std::string& folded) {
  for (int day = 0; day < kDaysInWeek; ++day) {
    if (folded == kEnglishDays[day] || folded == kRussianDays[day]) {
      return day + 1;
    }
  }
  return 0;
}

// Each comma-separated piece must name a day; an empty piece, as in "mon,,thu" or after a trailing
// comma, finds no day and is refused.
std::variant<std::vector<int>, ScheduleTimeError> ParseDays(const std::string& list) {
  std::vector<int> days;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = list.find(',', begin);
    const std::string name =
        list.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    const int day = WeekdayOf(analysis::FoldCaseUtf8(name));
    if (day == 0) {
      return ScheduleTimeError{
          "Неизвестный день недели «" + name +
          "» в расписании: mon, tue, wed, thu, fri, sat, sun или пн, вт, ср, чт, пт, сб, вс"};
    }
    days.push_back(day);
    if (comma == std::string::npos) {
      break;
    }
    begin = comma + 1;
  }
  // For example, "thu,MON,thu" gives {4,1,4}, which becomes {1,4} after sorting and removing
  // duplicates; all seven days collapse to the empty list that means daily.
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  if (static_cast<int>(days.size()) == kDaysInWeek) {
    days.clear();
  }
  return days;
}

// "H:MM" or "HH:MM" into the time's hour and minute.
std::optional<ScheduleTimeError> ParseClock(const std::string& text, ScheduleTime& time) {
  // The message is built up front because every refusal below gives the same text.
  const ScheduleTimeError error{"Неверное время «" + text +
                                "» в расписании: ЧЧ:ММ, часы от 00 до 23, минуты от 00 до 59"};
  const std::size_t colon = text.find(':');
  // The shape is one or two characters before the colon and exactly two after it: "9:00" and
  // "09:00" pass, while "9:0", "123:00" and ":30" do not. Any '-' is refused whatever
  // ParseWholeNumber makes of a sign.
  if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() - colon != 3 ||
      text.find('-') != std::string::npos) {
    return error;
  }
  const std::optional<int> hour = analysis::ParseWholeNumber(text.substr(0, colon));
  const std::optional<int> minute = analysis::ParseWholeNumber(text.substr(colon + 1));
  // The upper bounds are checked here, so 24:00 or 09:60 is refused.
  if (!hour || !minute || *hour > 23 || *minute > 59) {
    return error;
  }
  time.Hour = *hour;
  time.Minute = *minute;
  return std::nullopt;
}

std::string TwoDigits(int value) {
  char text[8];
  // %02d pads to two digits, so 9 becomes "09".
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

std::string ClockText(const ScheduleTime& time) {
  return TwoDigits(time.Hour) + ":" + TwoDigits(time.Minute);
}

std::string DayList(const std::vector<int>& days, const std::array<std::string_view, 7>& names,
                    std::string_view separator) {
  std::string list;
  for (const int day : days) {
    if (!list.empty()) {
      list += separator;
    }
    // The expression day - 1 turns 1..7 into a table index, so days must be in that range, as the
    // parsers give them.
    list += names[day - 1];
  }
  return list;
}

}  // namespace

std::variant<ScheduleTime, ScheduleTimeError> ParseScheduleTime(std::string_view when) {
  const std::vector<std::string> words = Words(when);
  const ScheduleTimeError unknown{"Неверное расписание «" + std::string(when) +
                                  "»: " + std::string(kFormHint)};
  if (words.empty()) {
    return unknown;
  }
  // Only the kind word is folded here; day names are folded in ParseDays and the clock has no
  // letters.
  const std::string kind = analysis::FoldCaseUtf8(words[0]);
  ScheduleTime time;
  std::string clock;
  // The word count fixes the form: daily takes exactly one more word and weekly takes two, so
  // "daily mon 09:00" is refused.
  if (kind == "daily" && words.size() == 2) {
    clock = words[1];
  } else if (kind == "weekly" && words.size() == 3) {
    auto days = ParseDays(words[1]);
    if (const auto* error = std::get_if<ScheduleTimeError>(&days)) {
      return *error;
    }
    time.Weekdays = std::get<std::vector<int>>(std::move(days));
    clock = words[2];
  } else {
    return unknown;
  }
  // The clock is read after the days, so a bad day is reported before a bad time.
  if (auto error = ParseClock(clock, time)) {
    return *error;
  }
  return time;
}

std::string ScheduleTimeText(const ScheduleTime& time) {
  if (time.Weekdays.empty()) {
    // An empty Weekdays list is written as daily; this is also what a weekly time naming all seven
    // days became when parsed.
    return "daily " + ClockText(time);
  }
  return "weekly " + DayList(time.Weekdays, kEnglishDays, ",") + " " + ClockText(time);
}

std::string ScheduleTimeDescription(const ScheduleTime& time) {
  if (time.Weekdays.empty()) {
    return "ежедневно в " + ClockText(time);
  }
  // Russian short names are joined by ", "; for example, {6,7} at 18:05 gives "по дням сб, вс в
  // 18:05".
  return "по дням " + DayList(time.Weekdays, kRussianDays, ", ") + " в " + ClockText(time);
}

}  // namespace mirava::schedule
