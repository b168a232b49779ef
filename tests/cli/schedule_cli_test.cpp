// Scheduled runs through mirava-cli: registered, listed and removed through a stand-in crontab on
// the program's PATH that keeps the table in a file, and a run started as cron starts it, which
// continues the run its schedule left unfinished.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "schedule/crontab_entry.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/fake_site.h"
#include "tests/support/wait_for.h"

namespace mirava::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// "-l" prints the table or says there is none, as Debian's crontab does; "-" installs its input
// unless a file "refuse" lies beside it.
constexpr const char* kStandInCrontab = R"(#!/bin/sh
here=$(dirname "$0")
case "$1" in
  -l)
    if [ -f "$here/table" ]; then cat "$here/table"; else echo "no crontab for tester" >&2; exit 1; fi ;;
  -)
    if [ -f "$here/refuse" ]; then cat >/dev/null; echo "errors in crontab file, can't install." >&2; exit 1; fi
    cat >"$here/table.new" && mv "$here/table.new" "$here/table" ;;
  *) exit 2 ;;
esac
)";

class ScheduleCliTest : public CliTest {
 protected:
  ScheduleCliTest() : bin_(folder_ / "bin") {
    fs::create_directories(bin_);
    std::ofstream(bin_ / "crontab", std::ios::binary) << kStandInCrontab;
    fs::permissions(bin_ / "crontab", fs::perms::owner_all);
    fs::create_directories(folder_ / "out");
  }

  // mirava-cli with the stand-in first on its PATH; its output goes to out/.
  int Run(const std::vector<std::string>& arguments, std::string* out = nullptr,
          std::string* err = nullptr) {
    const char* path = std::getenv("PATH");
    CliProcess cli(arguments, folder_ / "out", -1,
                   {"PATH=" + bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")});
    EXPECT_TRUE(cli.Started());
    const int status = cli.Wait();
    if (out != nullptr) {
      *out = cli.Out();
    }
    if (err != nullptr) {
      *err = cli.Err();
    }
    return status;
  }

  std::string Table() const { return ReadAll(bin_ / "table"); }
  std::string FolderWithSlash() const { return fs::weakly_canonical(folder_).string() + "/"; }

  fs::path bin_;
};

TEST_F(ScheduleCliTest, ARunIsRegisteredListedAndRemovedLeavingOtherLinesAlone) {
  WriteLists("http://127.0.0.1:1");
  const std::string theirs = "MAILTO=op@example.com\n0 3 * * * /usr/bin/backup\n";
  std::ofstream(bin_ / "table", std::ios::binary) << theirs;

  std::string out;
  std::string err;
  ASSERT_EQ(Run({"--schedule", "weekly пн,чт 09:00", "--city", "Омск", "--category", "кафе",
                 "--only-new", "--interval", "0", "--folder", Folder()},
                &out, &err),
            0)
      << err;
  EXPECT_TRUE(out.ends_with("\nmirava-1\n")) << out;
  EXPECT_THAT(out, HasSubstr("Запуск по расписанию добавлен: по дням пн, чт в 09:00, папка " +
                             FolderWithSlash()));
  const std::string table = Table();
  ASSERT_TRUE(table.starts_with(theirs)) << table;
  const auto run =
      schedule::ParseCrontabLine(table.substr(theirs.size(), table.size() - theirs.size() - 1));
  ASSERT_TRUE(run.has_value()) << table;
  EXPECT_EQ(run->Name, "mirava-1");
  EXPECT_EQ(run->When, (schedule::ScheduleTime{{1, 4}, 9, 0}));
  EXPECT_EQ(fs::canonical(run->Program), fs::canonical(MIRAVA_CLI_PATH));
  EXPECT_EQ(run->Arguments, (std::vector<std::string>{
                                "--scheduled", "mirava-1", "--folder", FolderWithSlash(), "--city",
                                "Омск", "--category", "кафе", "--interval", "0", "--only-new"}));

  ASSERT_EQ(
      Run({"--schedule", "daily 6:30", "--all-cities", "--all-categories", "--folder", Folder()},
          &out),
      0);
  EXPECT_TRUE(out.ends_with("\nmirava-2\n")) << out;

  ASSERT_EQ(Run({"--schedule-list", "--folder", Folder()}, &out), 0);
  EXPECT_EQ(out,
            "mirava-1\tweekly mon,thu 09:00\tпо дням пн, чт в 09:00\t--city Омск --category кафе "
            "--interval 0 --only-new\n"
            "mirava-2\tdaily 06:30\tежедневно в 06:30\t--all-cities --all-categories\n");
  ASSERT_EQ(Run({"--schedule-list", "--folder", (folder_ / "out").string()}, &out, &err), 0);
  EXPECT_EQ(out, "");
  EXPECT_THAT(err, HasSubstr("нет запусков по расписанию"));

  ASSERT_EQ(Run({"--schedule-remove", "mirava-1"}, &out), 0);
  EXPECT_EQ(out, "Запуск по расписанию mirava-1 удален\n");
  ASSERT_EQ(Run({"--schedule-remove", "mirava-1"}, nullptr, &err), 2);
  EXPECT_THAT(err, HasSubstr("Нет запуска по расписанию с именем «mirava-1»"));
  ASSERT_EQ(Run({"--schedule-list", "--folder", Folder()}, &out), 0);
  EXPECT_TRUE(out.starts_with("mirava-2\t")) << out;
  EXPECT_TRUE(Table().starts_with(theirs));
}

// Whatever is wrong, nothing is registered: the table stays as it was.
TEST_F(ScheduleCliTest, BadInputAndARefusingSchedulerRegisterNothing) {
  WriteLists("http://127.0.0.1:1");
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string says;
  } cases[] = {
      {{"--schedule", "weekly 09:00", "--all-cities", "--all-categories"},
       2,
       "Неверное расписание «weekly 09:00»"},
      {{"--schedule", "daily 25:00", "--all-cities", "--all-categories"},
       2,
       "Неверное время «25:00»"},
      {{"--schedule", "weekly sometimes 09:00", "--all-cities", "--all-categories"},
       2,
       "Неизвестный день недели «sometimes»"},
      {{"--schedule", "daily 09:00", "--city", "Тверь", "--all-categories"},
       2,
       "нет городов «Тверь»"},
      {{"--schedule", "daily 09:00", "--all-cities"}, 2, "Не выбрана ни одна рубрика"},
      {{"--schedule", "daily 09:00", "--continue"}, 2, "С --schedule указываются только"},
      {{"--schedule", "daily 09:00", "--all-cities", "--all-categories", "--proxy"},
       2,
       "Задан --proxy, но файла proxy.txt нет"},
      {{"--schedule-list", "--all-cities"}, 2, "С --schedule-list указывается только --folder"},
      {{"--scheduled", "не-имя", "--all-cities", "--all-categories"},
       2,
       "Недопустимое имя расписания «не-имя»"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--folder", Folder()});
    std::string err;
    EXPECT_EQ(Run(arguments, nullptr, &err), c.status) << c.says;
    EXPECT_THAT(err, HasSubstr(c.says));
  }
  EXPECT_FALSE(fs::exists(bin_ / "table"));

  std::ofstream(bin_ / "refuse") << "";
  std::string out;
  std::string err;
  EXPECT_EQ(
      Run({"--schedule", "daily 09:00", "--all-cities", "--all-categories", "--folder", Folder()},
          &out, &err),
      1);
  EXPECT_EQ(out, "");
  EXPECT_THAT(err, HasSubstr("Расписание не добавлено: Расписание cron не изменено"));
  EXPECT_THAT(err, HasSubstr("errors in crontab file, can't install."));
  EXPECT_FALSE(fs::exists(bin_ / "table"));
}

// Cron starts the run with the arguments the schedule keeps: the first start is stopped with the
// site silent, the second continues that run to its end, and each start's status ends the
// schedule's log and the run's own.
TEST_F(ScheduleCliTest, AScheduledStartContinuesTheRunItsScheduleLeftUnfinished) {
  FakeSite site;
  site.SetFallback(FakeResponse::Silence(std::chrono::minutes(5)));
  WriteLists(site.Origin());
  const std::vector<std::string> scheduled{
      "--scheduled", "mirava-3",         "--folder",   Folder(), "--city",
      "Омск",        "--all-categories", "--interval", "0",      "--no-open"};
  {
    CliProcess first(scheduled, folder_ / "out");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitFor([&] { return site.RequestCount() == 1; }, std::chrono::seconds(60)));
    first.Signal(SIGINT);
    ASSERT_EQ(first.Wait(std::chrono::seconds(60)), 3);
    EXPECT_EQ(first.Out(), "") << "a scheduled run prints into its schedule's log";
  }
  const auto results = Files("data", ".tab");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(ReadAll(folder_ / "schedule-mirava-3.run"), results[0].filename().string() + "\n");

  site.SetFallback(FakeResponse::Page("<html>nothing here</html>"));
  CliProcess second(scheduled, folder_ / "out");
  ASSERT_TRUE(second.Started());
  ASSERT_EQ(second.Wait(), 0);
  EXPECT_EQ(Files("data", ".tab"), results) << "the schedule's run was continued, not begun anew";
  EXPECT_EQ(site.Paths(), (std::vector<std::string>{"/omsk/kafe/", "/omsk/kafe/", "/omsk/bary/",
                                                    "/omsk/sushi/"}));

  const std::string log = ReadAll(folder_ / "schedule-mirava-3.log");
  EXPECT_THAT(log, HasSubstr(": Запуск по расписанию mirava-3\n"));
  EXPECT_THAT(log, HasSubstr("Продолжаем прерванную работу"));
  EXPECT_THAT(log, HasSubstr(": Код завершения mirava-cli: 3 (работа остановлена)\n"));
  EXPECT_TRUE(log.ends_with(": Код завершения mirava-cli: 0 (сбор завершен)\n")) << log;
  const auto logs = Files("log", ".txt");
  ASSERT_EQ(logs.size(), 2u);
  for (const fs::path& run_log : logs) {
    EXPECT_THAT(ReadAll(run_log), HasSubstr(": Код завершения mirava-cli: ")) << run_log;
    EXPECT_TRUE(ReadAll(run_log).ends_with(")\r\n")) << run_log;
  }
}

}  // namespace
}  // namespace mirava::testing
