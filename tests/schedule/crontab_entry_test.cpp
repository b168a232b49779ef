// A scheduled run as a crontab line: what cron's shell will start, read back the same, and every
// line that is not ours left alone.
#include <string>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "schedule/crontab_entry.h"

namespace mirava::schedule {
namespace {

using ::testing::HasSubstr;

// Every word of this run needs quoting: the program path holds a space and Cyrillic text, and one
// argument holds single quotes. Name matches the value after "--scheduled".
ScheduledRun WeeklyRun() {
  ScheduledRun run;
  run.Name = "mirava-1";
  // Weekdays 1, 4 and 7, hour 9, minute 5; the line writes the minute before the hour, so this
  // becomes "5 9 * * 1,4,7".
  run.When = ScheduleTime{{1, 4, 7}, 9, 5};
  run.Program = "/opt/Парсер Mirava/mirava-cli";
  run.Arguments = {"--scheduled", "mirava-1",       "--folder",   "/home/op/Выгрузка Иванова/",
                   "--city",      "Ростов-на-Дону", "--category", "Кафе 'У дома'",
                   "--only-new"};
  return run;
}

TEST(CrontabEntryTest, ALineIsWhatCronsShellStartsAndReadsBackTheSame) {
  const auto line = CrontabLine(WeeklyRun());
  ASSERT_TRUE(std::holds_alternative<std::string>(line));
  // Each word goes inside single quotes, and a quote inside a word becomes '\'' (close, escaped
  // quote, reopen). The trailing "# mirava-cli schedule <name>" marks the line as a run, and
  // parsing the line must give back an equal run.
  EXPECT_EQ(std::get<std::string>(line),
            "5 9 * * 1,4,7 '/opt/Парсер Mirava/mirava-cli' '--scheduled' 'mirava-1' '--folder' "
            "'/home/op/Выгрузка Иванова/' '--city' 'Ростов-на-Дону' '--category' "
            "'Кафе '\\''У дома'\\''' '--only-new' # mirava-cli schedule mirava-1");
  EXPECT_EQ(ParseCrontabLine(std::get<std::string>(line)), WeeklyRun());

  ScheduledRun daily = WeeklyRun();
  // No weekdays writes "*" in the day-of-week field; with no arguments, only the quoted program
  // stands before the marker.
  daily.When = ScheduleTime{{}, 23, 0};
  daily.Arguments = {};
  const auto daily_line = CrontabLine(daily);
  ASSERT_TRUE(std::holds_alternative<std::string>(daily_line));
  EXPECT_EQ(std::get<std::string>(daily_line),
            "0 23 * * * '/opt/Парсер Mirava/mirava-cli' # mirava-cli schedule mirava-1");
  EXPECT_EQ(ParseCrontabLine(std::get<std::string>(daily_line)), daily);
}

TEST(CrontabEntryTest, OtherLinesAndOursEditedOutOfShapeAreNotRuns) {
  // Each line fails for one reason: it is not a schedule line at all, it uses an @ keyword or a
  // day of month, it has hour 24, weekday 0 or weekdays out of ascending order, its program is
  // unquoted or its quote unclosed, its name is not accepted as a schedule name, or it has no
  // program.
  const char* lines[] = {
      "",
      "# m h  dom mon dow   command",
      "MAILTO=op@example.com",
      "0 3 * * * /usr/bin/backup --all",
      "@reboot '/opt/mirava-cli' # mirava-cli schedule mirava-1",
      "0 9 1 * * '/opt/mirava-cli' # mirava-cli schedule mirava-1",
      "0 24 * * * '/opt/mirava-cli' # mirava-cli schedule mirava-1",
      "0 9 * * 0 '/opt/mirava-cli' # mirava-cli schedule mirava-1",
      "0 9 * * 4,1 '/opt/mirava-cli' # mirava-cli schedule mirava-1",
      "0 9 * * * /opt/mirava-cli # mirava-cli schedule mirava-1",
      "0 9 * * * '/opt/mirava-cli # mirava-cli schedule mirava-1",
      "0 9 * * * '/opt/mirava-cli' # mirava-cli schedule мирава",
      "0 9 * * * # mirava-cli schedule mirava-1",
  };
  for (const char* line : lines) {
    EXPECT_FALSE(ParseCrontabLine(line).has_value()) << line;
  }
}

TEST(CrontabEntryTest, WhatCronCannotHoldIsRefusedWithItsReason) {
  ScheduledRun percent = WeeklyRun();
  // cron reads a % in the command as a line break, and a crontab entry must fit on one line, so
  // both cases are refused instead of written; the message quotes the offending word.
  percent.Arguments.back() = "Скидки 50%";
  ScheduledRun line_break = WeeklyRun();
  line_break.Program = "/opt/a\nb/mirava-cli";
  ScheduledRun bad_name = WeeklyRun();
  bad_name.Name = "недельный";
  // Only a fragment of each message is checked, so the surrounding wording may change.
  const struct {
    ScheduledRun run;
    std::string says;
  } cases[] = {
      {percent, "«Скидки 50%»"},
      {line_break, "перевод строки"},
      {bad_name, "Недопустимое имя расписания «недельный»"},
  };
  for (const auto& c : cases) {
    const auto line = CrontabLine(c.run);
    ASSERT_TRUE(std::holds_alternative<CrontabEntryError>(line)) << c.says;
    EXPECT_THAT(std::get<CrontabEntryError>(line).Message, HasSubstr(c.says));
  }
}

}  // namespace
}  // namespace mirava::schedule
