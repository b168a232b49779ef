// Scheduled runs through a stand-in crontab program that keeps the table in a file beside it, as
// the real one keeps it for the user: what is written, what is listed, what other lines become.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "schedule/crontab_entry.h"
#include "schedule/crontab_scheduler.h"
#include "tests/support/temp_folder.h"

namespace mirava::schedule {
namespace {

using ::testing::HasSubstr;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// "-l" prints the table or says there is none, as Debian's crontab does; "-" installs its input
// unless a file "refuse" lies beside it.
constexpr const char* kStandIn = R"(#!/bin/sh
here=$(dirname "$0")
case "$1" in
  -l)
    if [ -f "$here/table" ]; then cat "$here/table"; else echo "no crontab for tester" >&2; exit 1; fi ;;
  -)
    if [ -f "$here/refuse" ]; then
      cat >/dev/null; echo '"-":3: bad minute' >&2; echo "errors in crontab file, can't install." >&2; exit 1
    fi
    cat >"$here/table.new" && mv "$here/table.new" "$here/table" ;;
  *) exit 2 ;;
esac
)";

// Each test gets a fresh folder holding the kStandIn script as an executable named crontab, and a
// scheduler that runs it. With "-l" the script prints the file "table" or exits with status 1.
// With "-" it replaces "table" with its input by writing table.new and renaming it, unless a file
// named "refuse" exists.
class CrontabSchedulerTest : public ::testing::Test {
 protected:
  CrontabSchedulerTest() : folder_("mirava-crontab") {
    WriteFile(folder_ / "crontab", kStandIn);
    // owner_all sets read, write and execute for the owner; without the execute bit the script
    // could not be started.
    std::filesystem::permissions(folder_ / "crontab", std::filesystem::perms::owner_all);
  }

  // Reads the installed text straight from the file, so these checks do not depend on List.
  std::string Table() const { return ReadFile(folder_ / "table"); }

  static ScheduledRun Run(const std::string& name, ScheduleTime when) {
    return ScheduledRun{name,
                        when,
                        "/opt/mirava/mirava-cli",
                        {"--scheduled", name, "--folder", "/home/op/Выгрузка/", "--all-cities",
                         "--category", "Кафе", "--only-new"}};
  }

  // folder_ is declared before scheduler_, so it is built first and its path is ready when
  // scheduler_ is initialized from it; swapping the two declarations would read an unbuilt member.
  TempFolder folder_;
  CrontabScheduler scheduler_{folder_ / "crontab"};
};

TEST_F(CrontabSchedulerTest, TheFirstScheduleMakesTheTableAndIsListedBack) {
  // There is no table file yet, so the script fails on "-l"; List reports that as no runs, not as
  // an error.
  EXPECT_TRUE(scheduler_.List().empty());
  const ScheduledRun weekly = Run("mirava-1", ScheduleTime{{1, 4}, 9, 0});
  scheduler_.Add(weekly);
  // A new table is exactly the entry's line plus a newline.
  EXPECT_EQ(Table(), std::get<std::string>(CrontabLine(weekly)) + "\n");
  EXPECT_EQ(scheduler_.List(), std::vector<ScheduledRun>{weekly});
  // With mirava-1 taken, the first free name is mirava-2.
  EXPECT_EQ(FreeScheduleName(scheduler_.List()), "mirava-2");
}

TEST_F(CrontabSchedulerTest, OtherLinesStayAsTheyWereThroughAddingAndRemoving) {
  // A comment, a variable, an empty line and a foreign command with its own trailing comment: each
  // must survive byte for byte.
  const std::string theirs =
      "# m h  dom mon dow   command\n"
      "MAILTO=op@example.com\n"
      "\n"
      "0 3 * * * /usr/bin/backup --all  # nightly\n";
  WriteFile(folder_ / "table", theirs);
  const ScheduledRun first = Run("mirava-1", ScheduleTime{{}, 6, 30});
  const ScheduledRun second = Run("mirava-2", ScheduleTime{{5}, 18, 0});
  scheduler_.Add(first);
  scheduler_.Add(second);
  // Runs are listed in the order they were added.
  EXPECT_EQ(scheduler_.List(), (std::vector<ScheduledRun>{first, second}));

  // An unknown name is reported as false, not thrown.
  EXPECT_FALSE(scheduler_.Remove("mirava-7"));
  EXPECT_TRUE(scheduler_.Remove("mirava-1"));
  // Only the removed run's line goes; the foreign lines keep their place ahead of ours.
  EXPECT_EQ(Table(), theirs + std::get<std::string>(CrontabLine(second)) + "\n");
  // The lowest unused number is chosen, not the one after the highest: mirava-2 remains, so
  // mirava-1 is free again.
  EXPECT_EQ(FreeScheduleName(scheduler_.List()), "mirava-1");
  EXPECT_TRUE(scheduler_.Remove("mirava-2"));
  // With no runs left, the table is back to exactly the foreign text.
  EXPECT_EQ(Table(), theirs);
}

TEST_F(CrontabSchedulerTest, ARefusalLeavesTheTableAsItWasAndSaysWhy) {
  const ScheduledRun first = Run("mirava-1", ScheduleTime{{}, 6, 30});
  scheduler_.Add(first);
  const std::string before = Table();

  try {
    // A second run under a taken name is refused, even with a different time.
    scheduler_.Add(Run("mirava-1", ScheduleTime{{2}, 7, 0}));
    FAIL() << "a name taken twice";
  } catch (const ScheduleError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Расписание с именем mirava-1 уже есть"));
  }
  // From here on the script swallows its input, prints two error lines and exits with status 1
  // without touching the table.
  WriteFile(folder_ / "refuse", "");
  try {
    scheduler_.Add(Run("mirava-2", ScheduleTime{{2}, 7, 0}));
    FAIL() << "the stand-in refuses";
  } catch (const ScheduleError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Расписание cron не изменено"));
    // The scheduler's error carries the program's own stderr next to its own message.
    EXPECT_THAT(error.what(), HasSubstr("errors in crontab file, can't install."));
  }
  // Neither refusal changed the installed table.
  EXPECT_EQ(Table(), before);

  // Nothing exists at this path, so starting the program fails, and List throws with a hint about
  // the package.
  CrontabScheduler missing(folder_ / "no-crontab-here");
  try {
    missing.List();
    FAIL() << "no crontab program";
  } catch (const ScheduleError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Не удалось запустить программу "));
    EXPECT_THAT(error.what(), HasSubstr("(нужен пакет cron)"));
  }
}

}  // namespace
}  // namespace mirava::schedule
