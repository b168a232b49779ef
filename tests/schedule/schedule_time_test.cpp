// WHEN of a scheduled run: what is accepted, how it is written back, what is refused and why.
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "schedule/schedule_time.h"

namespace mirava::schedule {
namespace {

using ::testing::HasSubstr;

// Weekdays run from 1 for Monday to 7 for Sunday. Parsing ignores case and extra spaces, accepts
// one-digit hours and Russian two-letter day names, and sorts and deduplicates the days; all seven
// days collapse into an empty list, which means daily.
TEST(ScheduleTimeTest, AcceptedValuesAndTheirCanonicalText) {
  const struct {
    std::string when;
    std::vector<int> weekdays;
    int hour;
    int minute;
    std::string text;
    std::string description;
  } cases[] = {
      {"daily 09:00", {}, 9, 0, "daily 09:00", "ежедневно в 09:00"},
      {"daily 9:05", {}, 9, 5, "daily 09:05", "ежедневно в 09:05"},
      {"  DAILY   23:59 ", {}, 23, 59, "daily 23:59", "ежедневно в 23:59"},
      {"weekly mon 00:00", {1}, 0, 0, "weekly mon 00:00", "по дням пн в 00:00"},
      {"weekly thu,mon 18:30", {1, 4}, 18, 30, "weekly mon,thu 18:30", "по дням пн, чт в 18:30"},
      {"weekly пн,ЧТ,вс 7:15",
       {1, 4, 7},
       7,
       15,
       "weekly mon,thu,sun 07:15",
       "по дням пн, чт, вс в 07:15"},
      {"Weekly Fri,fri 12:00", {5}, 12, 0, "weekly fri 12:00", "по дням пт в 12:00"},
      // Every day of the week is every day.
      {"weekly mon,tue,wed,thu,fri,sat,sun 06:00", {}, 6, 0, "daily 06:00", "ежедневно в 06:00"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseScheduleTime(c.when);
    ASSERT_TRUE(std::holds_alternative<ScheduleTime>(parsed)) << c.when;
    const ScheduleTime& time = std::get<ScheduleTime>(parsed);
    EXPECT_EQ(time.Weekdays, c.weekdays) << c.when;
    EXPECT_EQ(time.Hour, c.hour) << c.when;
    EXPECT_EQ(time.Minute, c.minute) << c.when;
    // The canonical text has a two-digit hour and minute and English day names in ascending order.
    EXPECT_EQ(ScheduleTimeText(time), c.text) << c.when;
    EXPECT_EQ(ScheduleTimeDescription(time), c.description) << c.when;
    // The canonical text must parse back to an equal value, which keeps the writer and the parser
    // in step.
    const auto again = ParseScheduleTime(ScheduleTimeText(time));
    ASSERT_TRUE(std::holds_alternative<ScheduleTime>(again)) << c.when;
    EXPECT_EQ(std::get<ScheduleTime>(again), time) << c.when;
  }
}

// A space after a comma leaves one word too many, which gets the general message, while an empty
// item between commas is named as an unknown day «». Hours take one or two digits but minutes
// exactly two, 24 and 60 are out of range, and signs or a dot are refused.
TEST(ScheduleTimeTest, RefusedValuesSayWhatIsWrong) {
  const struct {
    std::string when;
    std::string says;
  } cases[] = {
      {"", "ожидается «daily ЧЧ:ММ» или «weekly ДНИ ЧЧ:ММ»"},
      {"hourly 09:00", "Неверное расписание «hourly 09:00»"},
      {"daily", "Неверное расписание «daily»"},
      {"daily mon 09:00", "Неверное расписание"},
      {"weekly 09:00", "Неверное расписание"},
      {"weekly mon, tue 09:00", "Неверное расписание"},
      {"weekly mon,,tue 09:00", "Неизвестный день недели «»"},
      {"weekly monday 09:00", "Неизвестный день недели «monday»"},
      {"weekly пн,суб 09:00", "Неизвестный день недели «суб»"},
      {"daily 24:00", "Неверное время «24:00»"},
      {"daily 09:60", "Неверное время «09:60»"},
      {"daily 9", "Неверное время «9»"},
      {"daily 9:5", "Неверное время «9:5»"},
      {"daily 009:00", "Неверное время «009:00»"},
      {"daily -1:00", "Неверное время «-1:00»"},
      {"daily +9:00", "Неверное время «+9:00»"},
      {"daily 9.00", "Неверное время «9.00»"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseScheduleTime(c.when);
    ASSERT_TRUE(std::holds_alternative<ScheduleTimeError>(parsed)) << c.when;
    // The input is streamed with each failure, so a broken case names itself.
    EXPECT_THAT(std::get<ScheduleTimeError>(parsed).Message, HasSubstr(c.says)) << c.when;
  }
}

}  // namespace
}  // namespace mirava::schedule
