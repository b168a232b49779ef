// A scheduled run as a task of the Windows Task Scheduler: the XML it is registered with, the
// run read back from what the scheduler keeps, and the command line the started program splits
// into the same arguments.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "schedule/task_definition.h"

namespace mirava::schedule {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The folder holds spaces, double quotes and a trailing backslash, and the category holds &, < and
// >, so both XML escaping and command-line quoting are exercised.
ScheduledRun WeeklyRun() {
  ScheduledRun run;
  run.Name = "mirava-2";
  run.When = ScheduleTime{{1, 4, 7}, 9, 5};
  run.Program = "C:\\Program Files\\Парсер Mirava\\mirava-cli.exe";
  run.Arguments = {"--scheduled", "mirava-2",       "--folder",   "D:\\Выгрузка \"Иванова\"\\",
                   "--city",      "Ростов-на-Дону", "--category", "Кафе & бары <24 часа>",
                   "--only-new"};
  return run;
}

TEST(TaskDefinitionTest, TheTaskStartsTheRunAtItsTimesAndReadsBackTheSame) {
  // The second argument gives the date part of StartBoundary; the run's hour and minute fill in
  // the time, with seconds of zero.
  const std::string xml = TaskXml(WeeklyRun(), "2026-12-14");
  EXPECT_THAT(xml, HasSubstr("<StartBoundary>2026-12-14T09:05:00</StartBoundary>"));
  // Days are written as empty elements in week order, one per line, and the indentation is part of
  // the match.
  EXPECT_THAT(xml, HasSubstr("<Monday />\n          <Thursday />\n          <Sunday />"));
  EXPECT_THAT(xml, HasSubstr("<LogonType>InteractiveToken</LogonType>"));
  EXPECT_THAT(xml, HasSubstr("<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"));
  EXPECT_THAT(xml, HasSubstr("<Command>C:\\Program Files\\Парсер Mirava\\mirava-cli.exe</Command>"));
  // Plain words stay bare. The folder is wrapped in quotes, each quote inside it becomes \", and
  // its trailing backslash is doubled so it does not escape the closing quote. XML escaping then
  // turns quotes into &quot; and &, < and > into &amp;, &lt; and &gt;.
  EXPECT_THAT(xml, HasSubstr("<Arguments>--scheduled mirava-2 --folder "
                             "&quot;D:\\Выгрузка \\&quot;Иванова\\&quot;\\\\&quot; --city "
                             "Ростов-на-Дону --category &quot;Кафе &amp; бары &lt;24 "
                             "часа&gt;&quot; --only-new</Arguments>"));
  // The working directory is the folder value with XML escaping only, without command-line
  // quoting.
  EXPECT_THAT(xml, HasSubstr("<WorkingDirectory>D:\\Выгрузка &quot;Иванова&quot;\\"));
  // Reading the XML back must give an equal run.
  EXPECT_EQ(ScheduledRunOfTask("mirava-2", xml), WeeklyRun());

  ScheduledRun daily = WeeklyRun();
  daily.When = ScheduleTime{{}, 23, 0};
  const std::string daily_xml = TaskXml(daily, "2027-01-01");
  // A daily run uses a day interval of one and writes no weekly element.
  EXPECT_THAT(daily_xml, HasSubstr("<DaysInterval>1</DaysInterval>"));
  EXPECT_THAT(daily_xml, Not(HasSubstr("ScheduleByWeek")));
  EXPECT_EQ(ScheduledRunOfTask("mirava-2", daily_xml), daily);
}

// The scheduler gives a task's XML back in its own layout: other spacing, attributes, quotes
// around the program, numeric references, a time zone; every day of the week is "daily".
TEST(TaskDefinitionTest, TheSchedulersOwnLayoutReadsBackToo) {
  // This compact form has self-closing days with no space, extra attributes, the program quoted
  // inside Command, an offset after the time, and the folder written as hexadecimal and decimal
  // character references. All seven days must read back as daily, the quotes around the program
  // are dropped, and the time is taken as written, ignoring the offset.
  const std::string kept =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><Task version=\"1.2\" "
      "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><RegistrationInfo>"
      "<URI>\\Mirava\\mirava-7</URI></RegistrationInfo><Triggers><CalendarTrigger id=\"t\">"
      "<StartBoundary>2026-12-14T18:30:00+03:00</StartBoundary><ScheduleByWeek><DaysOfWeek>"
      "<Monday/><Tuesday/><Wednesday/><Thursday/><Friday/><Saturday/><Sunday/></DaysOfWeek>"
      "<WeeksInterval>1</WeeksInterval></ScheduleByWeek></CalendarTrigger></Triggers><Actions "
      "Context=\"Author\"><Exec><Command>\"C:\\Mirava\\mirava-cli.exe\"</Command><Arguments>"
      "--scheduled mirava-7 --folder C:\\&#x414;&#1072;&#x43D;&#x43D;&#x44B;&#x435;\\ "
      "--all-cities</Arguments></Exec></Actions></Task>";
  ScheduledRun expected;
  expected.Name = "mirava-7";
  expected.When = ScheduleTime{{}, 18, 30};
  expected.Program = "C:\\Mirava\\mirava-cli.exe";
  expected.Arguments = {"--scheduled", "mirava-7", "--folder", "C:\\Данные\\", "--all-cities"};
  // The run's name comes from the task name argument.
  EXPECT_EQ(ScheduledRunOfTask("mirava-7", kept), expected);
}

TEST(TaskDefinitionTest, ATaskOutOfShapeIsNoRunOfOurs) {
  const std::string good = TaskXml(WeeklyRun(), "2026-12-14");
  // The helper swaps the first occurrence of from in good. from must occur there, since find would
  // give npos and std::string::replace throws std::out_of_range for a position past the end.
  const auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string xml = good;
    xml.replace(xml.find(from), from.size(), to);
    return xml;
  };
  struct Case {
    const char* name;
    std::string task_name;
    std::string xml;
  };
  // Each case changes one thing and must yield std::nullopt, not a partly filled run. The changes
  // are a task name that differs from the --scheduled value or is no schedule name, a week
  // interval of two, an empty day list, another trigger kind, a second Exec, a time cut short, and
  // an entity that XML does not predefine.
  const std::vector<Case> cases = {
      {"another name than its --scheduled", "mirava-3", good},
      {"a name that is no schedule name", "my task", good},
      {"every other week", "mirava-2",
       replaced("<WeeksInterval>1<", "<WeeksInterval>2<")},
      {"no days", "mirava-2",
       replaced("<Monday />\n          <Thursday />\n          <Sunday />", "")},
      {"no trigger we know", "mirava-2", replaced("CalendarTrigger>", "BootTrigger>")},
      {"a second program", "mirava-2",
       replaced("</Exec>", "</Exec><Exec><Command>calc.exe</Command></Exec>")},
      {"a time that is no time", "mirava-2", replaced("T09:05:00", "T9")},
      {"an unknown reference", "mirava-2", replaced("&amp;", "&nbsp;")},
  };
  for (const Case& item : cases) {
    // SCOPED_TRACE labels any failure with the case's name.
    SCOPED_TRACE(item.name);
    EXPECT_EQ(ScheduledRunOfTask(item.task_name, item.xml), std::nullopt);
  }
}

// What the started program's C runtime makes of the line is what was registered.
TEST(TaskDefinitionTest, TheCommandLineSplitsBackIntoTheSameArguments) {
  // The cases cover trailing backslashes, runs of backslashes, tabs and double spaces, quotes
  // inside and at the end, and empty arguments, which must come back as empty strings instead of
  // vanishing.
  const std::vector<std::vector<std::string>> cases = {
      {"--city", "Омск"},
      {"--folder", "C:\\Выгрузка\\"},
      {"--folder", "C:\\Два пробела  и табуляция\t\\"},
      {"a\\\\b", "\\\\server\\share\\", "trailing\\\\"},
      {"quote\"inside", "\"", "\\\"", "ends with \\\""},
      {"", "empty before and after", ""},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const std::string line = WindowsCommandLine(arguments);
    SCOPED_TRACE(line);
    EXPECT_EQ(SplitWindowsCommandLine(line), arguments);
  }
  // Words without spaces or quotes are written bare.
  EXPECT_EQ(WindowsCommandLine({"--city", "Ростов-на-Дону"}), "--city Ростов-на-Дону");
  // A word with a space is quoted, and its trailing backslash is doubled so the closing quote
  // stays a quote.
  EXPECT_EQ(WindowsCommandLine({"C:\\Мои данные\\"}), "\"C:\\Мои данные\\\\\"");
  // Lines written by hand, as the C runtime reads them.
  EXPECT_EQ(SplitWindowsCommandLine("  a\\b  \"c d\"e \\\\\\\"q \"\" "),
            (std::vector<std::string>{"a\\b", "c de", "\\\"q", ""}));
}

}  // namespace
}  // namespace mirava::schedule
