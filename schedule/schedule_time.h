#pragma once
// When a scheduled run starts: every day at a time, or on some days of the week at a time.
// Written "daily HH:MM" or "weekly DAYS HH:MM", DAYS being mon,tue,... or пн,вт,... joined by
// commas; the system's scheduler is told the same in its own terms.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirava::schedule {

struct ScheduleTime {
  // Days of the week, Monday 1 to Sunday 7, ascending and each once; empty for every day.
  std::vector<int> Weekdays;
  int Hour = 0;    // 0..23
  int Minute = 0;  // 0..59

  bool operator==(const ScheduleTime&) const = default;
};

// The reason, in Russian, that a WHEN value was refused.
struct ScheduleTimeError {
  std::string Message;
};

// Accepts "daily 9:00", "weekly mon,thu 09:30", "weekly пн,ЧТ 18:05" (words and days in any
// letter case, spaces around the parts ignored). A day named twice, or all seven, is taken as
// written once, or as every day.
std::variant<ScheduleTime, ScheduleTimeError> ParseScheduleTime(std::string_view when);

// The canonical WHEN: "daily 09:00" or "weekly mon,thu 09:30"; parses back to the same time.
std::string ScheduleTimeText(const ScheduleTime& time);

// For the operator: "ежедневно в 09:00", "по дням пн, чт в 09:30".
std::string ScheduleTimeDescription(const ScheduleTime& time);

}  // namespace mirava::schedule
