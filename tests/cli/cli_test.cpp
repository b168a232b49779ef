// mirava-cli as other tools drive it: bad input, a whole run, and a stop by SIGINT, against a
// fake site on 127.0.0.1.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "analysis/organization_row.h"
#include "analysis/text_encoding.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/fake_directory.h"
#include "tests/support/fake_site.h"
#include "tests/support/organization_sites.h"
#include "tests/support/wait_for.h"

namespace mirava::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

TEST_F(CliTest, HelpIsInRussianAndEnglish) {
  CliProcess cli({"--help"}, folder_);
  ASSERT_TRUE(cli.Started());
  EXPECT_EQ(cli.Wait(), 0);
  EXPECT_THAT(cli.Out(), HasSubstr("Использование: mirava-cli"));
  EXPECT_THAT(cli.Out(), HasSubstr("Usage: mirava-cli"));
  EXPECT_THAT(cli.Out(), HasSubstr("--all-categories"));
}

// Name also picks any extra setup in the test body and becomes the instance's test name.
struct BadInputCase {
  const char* Name;
  std::vector<std::string> Arguments;  // besides --folder and --no-open
  std::string Message;
};

class CliBadInputTest : public CliTest, public ::testing::WithParamInterface<BadInputCase> {};

// A message naming the fault on standard error, status 2, and nothing written.
TEST_P(CliBadInputTest, GivesAMessageAndStatusTwo) {
  WriteLists("http://127.0.0.1:1");
  std::vector<std::string> arguments{"--folder", Folder(), "--no-open"};
  arguments.insert(arguments.end(), GetParam().Arguments.begin(), GetParam().Arguments.end());
  // Three cases need files changed before the start; each is chosen by comparing Name as a string.
  if (std::string(GetParam().Name) == "empty_city_list") {
    WriteFile("cities.txt", "");
  } else if (std::string(GetParam().Name) == "proxy_file_without_usable_line") {
    WriteFile("proxy.txt", "\r\n127.0.0.1\r\nuser:password@host\r\n");
  } else if (std::string(GetParam().Name) == "unwritable_folder") {
    // Made before the folder loses write permission, so the child's output files still have a
    // place to go.
    fs::create_directories(folder_ / "out");
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    // Root ignores permission bits, so the case cannot be set up and is skipped.
    if (::access(Folder().c_str(), W_OK) == 0) {
      GTEST_SKIP() << "root writes anywhere";
    }
  }
  // Its output goes to a folder of its own, which stays writable.
  fs::create_directories(folder_ / "out");
  // Output files go to out, so the scan of folder_ for results sees only what the run itself
  // wrote.
  CliProcess cli(arguments, folder_ / "out");
  ASSERT_TRUE(cli.Started());
  EXPECT_EQ(cli.Wait(), 2);
  EXPECT_THAT(cli.Err(), HasSubstr(GetParam().Message));
  // No results file at all: the fault is told before any run starts.
  EXPECT_THAT(Files("data", ".tab"), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CliBadInputTest,
    ::testing::Values(
        BadInputCase{
            "unknown_city", {"--city", "Тверь", "--all-categories"}, "нет городов «Тверь»"},
        BadInputCase{"unknown_category",
                     {"--all-cities", "--category", "кафе", "--category", "Пиццерии"},
                     "нет рубрик «Пиццерии»"},
        BadInputCase{"no_city", {"--all-categories"}, "Не выбран ни один город"},
        BadInputCase{"no_category", {"--all-cities"}, "Не выбрана ни одна рубрика"},
        BadInputCase{
            "threads_zero", {"--all-cities", "--all-categories", "--threads", "0"}, "от 1 до 1000"},
        BadInputCase{"threads_too_many",
                     {"--all-cities", "--all-categories", "--threads", "1001"},
                     "от 1 до 1000"},
        BadInputCase{"threads_not_a_number",
                     {"--all-cities", "--all-categories", "--threads", "4x"},
                     "от 1 до 1000"},
        BadInputCase{"negative_interval",
                     {"--all-cities", "--all-categories", "--interval", "-1"},
                     "Интервал"},
        BadInputCase{
            "missing_value", {"--all-cities", "--all-categories", "--city"}, "нужно значение"},
        BadInputCase{"unknown_option",
                     {"--all-cities", "--all-categories", "--fast"},
                     "Неизвестный параметр «--fast»"},
        BadInputCase{
            "empty_city_list", {"--all-cities", "--all-categories"}, "cities.txt не найден"},
        BadInputCase{
            "unwritable_folder", {"--all-cities", "--all-categories"}, "нельзя записать файлы"},
        BadInputCase{"proxy_without_proxy_file",
                     {"--all-cities", "--all-categories", "--proxy"},
                     "Задан --proxy, но файла proxy.txt нет"},
        BadInputCase{"proxy_file_without_usable_line",
                     {"--all-cities", "--all-categories", "--proxy"},
                     "в файле proxy.txt нет ни одной годной строки"},
        BadInputCase{"refresh_days_without_only_new",
                     {"--all-cities", "--all-categories", "--refresh-days", "30"},
                     "действует только вместе с --only-new"},
        BadInputCase{"negative_refresh_days",
                     {"--all-cities", "--all-categories", "--only-new", "--refresh-days", "-1"},
                     "не меньше 0"},
        BadInputCase{"export_with_a_selection",
                     {"--export-base", "base.xlsx", "--all-cities"},
                     "только выгружает базу организаций"},
        BadInputCase{"since_without_export",
                     {"--all-cities", "--all-categories", "--since", "2026-12-01"},
                     "только с --export-base"},
        BadInputCase{"since_not_a_date",
                     {"--export-base", "base.xlsx", "--since", "1.12.2026"},
                     "пишется как ГГГГ-ММ-ДД"},
        BadInputCase{"since_no_such_day",
                     {"--export-base", "base.xlsx", "--since", "2026-02-30"},
                     "Такого дня нет в календаре"},
        BadInputCase{"emails_with_continue",
                     {"--continue", "--emails"},
                     "С --continue --emails не указывается"},
        BadInputCase{"emails_with_export",
                     {"--export-base", "base.xlsx", "--emails"},
                     "только выгружает базу организаций"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Command lines that break more than one rule, or break one before --help or before another
// fault: each gets the message that has always been told for it.
INSTANTIATE_TEST_SUITE_P(
    WhichRuleIsTold, CliBadInputTest,
    ::testing::Values(
        BadInputCase{"proxy_and_no_proxy_even_with_help",
                     {"--all-cities", "--all-categories", "--proxy", "--no-proxy", "--help"},
                     "--proxy и --no-proxy не указываются вместе"},
        BadInputCase{"no_proxy_and_proxy_before_an_unknown_option",
                     {"--no-proxy", "--proxy=1", "--fast"},
                     "--proxy и --no-proxy не указываются вместе"},
        BadInputCase{"a_switch_takes_no_value",
                     {"--all-cities=1", "--all-categories"},
                     "Параметр --all-cities не принимает значения"},
        BadInputCase{"a_bad_number_even_with_help",
                     {"--help", "--threads", "0"},
                     "Число потоков должно быть целым от 1 до 1000, а не «0»"},
        BadInputCase{"export_base_before_continue",
                     {"--export-base", "base.xlsx", "--continue", "--check", "--emails"},
                     "--export-base только выгружает базу организаций"},
        BadInputCase{
            "since_before_refresh_days",
            {"--all-cities", "--all-categories", "--since", "2026-12-01", "--refresh-days", "3"},
            "--since указывается только с --export-base"},
        BadInputCase{"since_before_continue",
                     {"--continue", "--check", "--since", "2026-12-01"},
                     "--since указывается только с --export-base"},
        BadInputCase{"refresh_days_before_the_selection",
                     {"--refresh-days", "3"},
                     "--refresh-days действует только вместе с --only-new"},
        BadInputCase{"check_before_emails_with_continue",
                     {"--emails", "--check", "--continue"},
                     "--check и --continue не указываются вместе"},
        BadInputCase{"emails_before_a_selection_with_continue",
                     {"--city", "Омск", "--continue", "--emails"},
                     "С --continue --emails не указывается"},
        BadInputCase{"a_selection_with_continue",
                     {"--continue", "--all-categories"},
                     "С --continue города и рубрики не указываются"},
        BadInputCase{"city_before_category", {"--only-new"}, "Не выбран ни один город"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A run in list order whatever the order of the options; the log on standard output ends with
// the line that names the log file, which holds the same lines.
TEST_F(CliTest, CompleteRunWritesItsFilesAndEndsWithStatusZero) {
  FakeSite site;
  // Every page gets this answer, so each of the four jobs yields no rows, as the summary checks.
  site.SetFallback(FakeResponse::Page("<html>nothing here</html>"));
  WriteLists(site.Origin());
  CliProcess cli({"--category", "Суши", "--category", "кафе", "--city", "Омск", "--city", "Барнаул",
                  "--interval", "0", "--folder", Folder(), "--no-open"},
                 folder_);
  ASSERT_TRUE(cli.Started());
  ASSERT_EQ(cli.Wait(), 0) << cli.Err();
  // Requests follow the order of the lists, not of the options, and "кафе" in lower case picks
  // Кафе.
  EXPECT_EQ(site.Paths(), (std::vector<std::string>{"/barnaul/kafe/", "/barnaul/sushi/",
                                                    "/omsk/kafe/", "/omsk/sushi/"}));
  const std::string out = cli.Out();
  EXPECT_THAT(out, HasSubstr(": Начинаем работу по заданному списку\n"));
  EXPECT_THAT(out, HasSubstr(": Сбор данных завершен\n"));
  const auto logs = Files("log", ".txt");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_THAT(out, HasSubstr(": Работа завершена, лог записан в " + logs[0].string() + "\n"));
  std::string expected_log = out;
  // The log file ends lines in CRLF while standard output uses LF; after a '\n' at `at` becomes
  // "\r\n", it sits at at + 1, so the search goes on from at + 2: "a\nb\n" finds 1, then 4.
  for (std::size_t at = 0; (at = expected_log.find('\n', at)) != std::string::npos; at += 2) {
    expected_log.replace(at, 1, "\r\n");
  }
  EXPECT_EQ(ReadAll(logs[0]), expected_log);
  EXPECT_THAT(cli.Err(), HasSubstr("страниц 4 из 4, строк 0"));
  ASSERT_EQ(Files("data", ".xlsx").size(), 1u);
}

// SIGINT stops the run as the stop button does: the stop's lines, a results file of whole lines
// and status 3, while the site still holds the worker's request.
TEST_F(CliTest, SigintStopsTheRunLikeTheStopButton) {
  FakeSite site;
  // A site that stays silent for five minutes keeps the first request open while SIGINT arrives.
  site.SetFallback(FakeResponse::Silence(std::chrono::minutes(5)));
  WriteLists(site.Origin());
  CliProcess cli(
      {"--all-cities", "--all-categories", "--interval", "0", "--folder", Folder(), "--no-open"},
      folder_);
  ASSERT_TRUE(cli.Started());
  // One request seen means the run is under way and its worker is waiting on the site.
  ASSERT_TRUE(WaitFor([&] { return site.RequestCount() == 1; }, std::chrono::seconds(60)));
  cli.Signal(SIGINT);
  ASSERT_EQ(cli.Wait(std::chrono::seconds(60)), 3) << cli.Err();

  const std::string out = cli.Out();
  EXPECT_THAT(out, HasSubstr(": Останавливаем работу\n"));
  EXPECT_THAT(out, HasSubstr(": Запускаем формирование файла Excel...\n"));
  EXPECT_THAT(out, HasSubstr(": Работа завершена, лог записан в "));
  EXPECT_THAT(out, Not(HasSubstr("Сбор данных завершен")));
  const auto results = Files("data", ".tab");
  ASSERT_EQ(results.size(), 1u);
  // The results file holds only its leading bytes and the header line, with no half-written row.
  EXPECT_EQ(ReadAll(results[0]), "\xEF\xBB\xBF" + analysis::HeaderLine() + "\r\n");
  // No further request went out after the stop.
  EXPECT_EQ(site.RequestCount(), 1u);
}

// A second SIGINT ends the program at once, even when it cannot get on with ending by itself: its
// standard output is a pipe nobody reads and that is full, so the line of the first stop blocks
// it for good. The run itself has stopped and saved its files by then, whole.
TEST_F(CliTest, SecondSigintEndsAtOnceWithStatus130) {
  FakeSite site;
  site.SetFallback(FakeResponse::Silence(std::chrono::minutes(5)));
  WriteLists(site.Origin());
  int ends[2];
  // O_CLOEXEC keeps both ends out of the child except the copy duplicated onto its standard
  // output; the test keeps the read end open until the end, so the child's writes block rather
  // than fail.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int read_end = ends[0];
  const int write_end = ends[1];
  CliProcess cli(
      {"--all-cities", "--all-categories", "--interval", "0", "--folder", Folder(), "--no-open"},
      folder_, write_end);
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(WaitFor([&] { return site.RequestCount() == 1; }, std::chrono::seconds(60)));

  // Filled through a second, non-blocking opening of the pipe: the program's own end stays
  // blocking, so its next line waits until someone reads.
  const int filler =
      ::open(("/proc/self/fd/" + std::to_string(write_end)).c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  const std::string block(4096, '.');
  // Short writes still count and go on; the loop ends when the full pipe refuses more.
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ::close(filler);
  ::close(write_end);

  cli.Signal(SIGINT);
  std::vector<fs::path> logs;
  // The log ending with the final line shows the run has stopped and saved, while its next line to
  // standard output still blocks.
  ASSERT_TRUE(WaitFor(
      [&] {
        logs = Files("log", ".txt");
        return logs.size() == 1 && ReadAll(logs[0]).find("Работа завершена") != std::string::npos;
      },
      std::chrono::seconds(60)));
  // A zero timeout polls once: the program must still be running.
  ASSERT_EQ(cli.Wait(std::chrono::seconds(0)), -1) << "the stop alone should not end it here";

  cli.Signal(SIGINT);
  // 130 is 128 + SIGINT (2), the same whether the program exits with 130 or dies of the signal.
  EXPECT_EQ(cli.Wait(std::chrono::seconds(30)), 130);
  ::close(read_end);

  const std::string log = ReadAll(logs[0]);
  EXPECT_THAT(log, HasSubstr(": Останавливаем работу\r\n"));
  EXPECT_THAT(log, Not(HasSubstr("Сбор данных завершен")));
  const auto results = Files("data", ".tab");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(ReadAll(results[0]), "\xEF\xBB\xBF" + analysis::HeaderLine() + "\r\n");
}

// What a Python script prints about the workbook at `path`, given as its argument: the tests read
// workbooks back as a spreadsheet program would, with openpyxl.
std::string ReadWithPython(const std::string& script, const fs::path& path) {
  // The script goes inside double quotes and the path inside single quotes, so scripts here use
  // single quotes only; output is read until the end.
  FILE* pipe =
      ::popen(("/usr/bin/python3 -c \"" + script + "\" '" + path.string() + "'").c_str(), "r");
  // EXPECT rather than ASSERT because the function returns a value; a failed start gives an empty
  // string.
  EXPECT_NE(pipe, nullptr);
  std::string printed;
  if (pipe == nullptr) {
    return printed;
  }
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    printed.append(chunk, got);
  }
  ::pclose(pipe);
  return printed;
}

using CliSiteChangeTest = CliTest;

// The alarm stops the run as Ctrl+C does, with a status of its own; once the site is back to
// normal the run is continued to its end.
TEST_F(CliSiteChangeTest, UnrecognisedPagesStopTheRunWithStatusFourAndItContinuesLater) {
  FakeDirectory directory({.Seed = 5, .Size = DirectorySize::Demo, .RobotCheckAfter = 5});
  FakeSite site;
  directory.Attach(site);
  WriteListsOf(directory, site);
  // Three of the smaller rubrics of one city: some hundred pages.
  const std::vector<std::string> run{"--city",     directory.Cities()[0].Name,
                                     "--category", directory.Categories()[1].Name,
                                     "--category", directory.Categories()[2].Name,
                                     "--category", directory.Categories()[3].Name,
                                     "--threads",  "2",
                                     "--interval", "0",
                                     "--folder",   Folder(),
                                     "--no-open"};
  {
    CliProcess cli(run, folder_);
    ASSERT_TRUE(cli.Started());
    // Status 4 is the stop for unrecognised pages, told apart from the 3 a SIGINT gives.
    ASSERT_EQ(cli.Wait(), 4) << cli.Err();
    EXPECT_THAT(cli.Out(), HasSubstr(": Страницы сайта перестали распознаваться: 20 подряд ("));
    EXPECT_THAT(cli.Out(), HasSubstr(": Останавливаем работу\n"));
    EXPECT_THAT(cli.Out(), HasSubstr(": Работа прервана, ее можно продолжить"));
    EXPECT_THAT(cli.Out(), Not(HasSubstr("Сбор данных завершен")));
    EXPECT_THAT(cli.Err(), HasSubstr("mirava-cli: Заполнено: "));
    EXPECT_THAT(cli.Err(), HasSubstr("mirava-cli --continue"));
    // The stopped run still writes its workbook and its log.
    EXPECT_EQ(Files("data", ".xlsx").size(), 1u);
    EXPECT_EQ(Files("log", ".txt").size(), 1u);
  }

  // The continuation names no cities or categories and goes on from what the stopped run left in
  // the folder.
  directory.BackToNormal();
  CliProcess continued(
      {"--continue", "--threads", "2", "--interval", "0", "--folder", Folder(), "--no-open"},
      folder_);
  ASSERT_TRUE(continued.Started());
  ASSERT_EQ(continued.Wait(), 0) << continued.Err();
  EXPECT_THAT(continued.Out(), HasSubstr(": Сбор данных завершен\n"));
  EXPECT_THAT(continued.Out(), Not(HasSubstr("перестали распознаваться")));
}

TEST_F(CliSiteChangeTest, CheckPassesOnTheDirectoryAndFailsWithStatusFourOnAChangedOne) {
  struct Case {
    std::optional<int> changed_after;
    int status;
    std::string verdict;
  };
  const Case cases[] = {
      {std::nullopt, 0, ": Проверка пройдена: распознаны все страницы (6)"},
      {0, 4,
       ": Проверка не пройдена: не распознаны 5 из 6 страниц. Возможно, сайт изменил страницы или "
       "показывает проверку «я не робот»; ни на одной странице организации не найдено: "
       "Организация, Адрес, Город, Телефон, WhatsApp, Telegram, Max, Сайт, VK, TG"},
  };
  for (const Case& c : cases) {
    // Traced by the expected status, so a failure names its case.
    SCOPED_TRACE(c.status);
    FakeDirectory directory(
        {.Seed = 5, .Size = DirectorySize::Demo, .ChangedAfter = c.changed_after});
    FakeSite site;
    directory.Attach(site);
    WriteListsOf(directory, site);
    CliProcess cli({"--check", "--all-cities", "--all-categories", "--interval", "0", "--folder",
                    Folder(), "--no-open"},
                   folder_);
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(), c.status) << cli.Err();
    EXPECT_THAT(cli.Out(), HasSubstr(c.verdict));
    // Both cases make the same six requests; only the verdict and the status differ.
    EXPECT_EQ(site.RequestCount(), 6u);
    // A check writes no results and no log.
    EXPECT_THAT(Files("data", ".tab"), ::testing::IsEmpty());
    EXPECT_THAT(Files("log", ".txt"), ::testing::IsEmpty());
  }
}

// A run started through a proxy and interrupted goes on through it: the site sees no request
// from the operator's own address, and the settings the run continues with are named.
TEST_F(CliSiteChangeTest, ContinueKeepsTheRecordedThreadsIntervalAndProxyMode) {
  FakeDirectory directory({.Seed = 5, .Size = DirectorySize::Demo});
  FakeSite site;   // direct requests land here
  FakeSite proxy;  // a plain-HTTP proxy: it gets absolute-form requests and answers for the site
  directory.Attach(site);
  // The proxy answers as the directory would for the site's origin, so the run works while the
  // site itself records nothing.
  proxy.SetHandler([&directory, origin = site.Origin()](const RecordedRequest& request) {
    return std::optional<FakeResponse>(directory.Respond(origin, request));
  });
  WriteListsOf(directory, site);
  WriteFile("proxy.txt", "127.0.0.1:" + std::to_string(proxy.Port()) + "\r\n");
  {
    CliProcess first(
        {"--city", directory.Cities()[0].Name, "--category", directory.Categories()[1].Name,
         "--threads", "2", "--proxy", "--folder", Folder(), "--no-open"},
        folder_);
    ASSERT_TRUE(first.Started());
    // Six requests through the proxy show the run was working through it before the stop.
    ASSERT_TRUE(WaitFor([&] { return proxy.RequestCount() >= 6; }, std::chrono::seconds(60)));
    first.Signal(SIGINT);
    ASSERT_EQ(first.Wait(std::chrono::seconds(60)), 3) << first.Err();
  }
  EXPECT_EQ(site.RequestCount(), 0u);

  CliProcess continued({"--continue", "--folder", Folder(), "--no-open"}, folder_);
  ASSERT_TRUE(continued.Started());
  ASSERT_EQ(continued.Wait(), 0) << continued.Err();
  EXPECT_THAT(continued.Err(), HasSubstr("; потоков 2, интервал 0 с, через прокси из proxy.txt"));
  EXPECT_EQ(site.RequestCount(), 0u) << "a continued proxy run sent requests directly";
  for (const RecordedRequest& request : proxy.Requests()) {
    // Absolute-form targets show each request was sent to the proxy as a proxy request.
    EXPECT_TRUE(request.Target.starts_with("http://")) << request.Target;
  }
  EXPECT_THAT(continued.Out(), HasSubstr(": Сбор данных завершен\n"));
}

TEST_F(CliSiteChangeTest, ContinueTakesAnOptionOverItsRecordedValueOnly) {
  FakeSite site;
  // A silent site finishes no job, so every continuation below still has work and ends by SIGINT
  // with 3.
  site.SetFallback(FakeResponse::Silence(std::chrono::minutes(5)));
  WriteLists(site.Origin());
  {
    CliProcess first({"--all-cities", "--all-categories", "--threads", "3", "--interval", "0",
                      "--folder", Folder(), "--no-open"},
                     folder_);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitFor([&] { return site.RequestCount() >= 1; }, std::chrono::seconds(60)));
    first.Signal(SIGINT);
    ASSERT_EQ(first.Wait(std::chrono::seconds(60)), 3) << first.Err();
  }
  struct Case {
    std::vector<std::string> options;
    std::string settings;
  };
  // The cases run in order, each continuing the last: the third keeps the 5 threads the second
  // recorded.
  const Case cases[] = {
      {{}, "потоков 3, интервал 0 с, напрямую, без прокси"},
      {{"--threads", "5"}, "потоков 5, интервал 0 с, напрямую, без прокси"},
      // Each continuation records what it went on with.
      {{"--interval", "7"}, "потоков 5, интервал 7 с, напрямую, без прокси"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"--continue", "--folder", Folder(), "--no-open"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    CliProcess continued(arguments, folder_);
    ASSERT_TRUE(continued.Started());
    // Once the run is under way, so the stop finds its handler in place.
    ASSERT_TRUE(WaitFor([&] { return continued.Out().find("Продолжаем") != std::string::npos; },
                        std::chrono::seconds(60)));
    EXPECT_THAT(continued.Err(), HasSubstr("; " + c.settings + "\n"));
    continued.Signal(SIGINT);
    EXPECT_EQ(continued.Wait(std::chrono::seconds(60)), 3) << continued.Err();
  }
  // Switching to proxies is said explicitly, and needs a proxy.txt.
  CliProcess switched({"--continue", "--proxy", "--folder", Folder(), "--no-open"}, folder_);
  ASSERT_TRUE(switched.Started());
  EXPECT_EQ(switched.Wait(), 2);
  EXPECT_THAT(switched.Err(), HasSubstr("Задан --proxy, но файла proxy.txt нет"));
}

// The log is written as the run goes: a run killed halfway leaves every line up to the kill.
TEST_F(CliSiteChangeTest, AKilledRunLeavesItsLogUpToTheKill) {
  FakeDirectory directory({.Seed = 5, .Size = DirectorySize::Demo});
  FakeSite site;
  directory.Attach(site);
  WriteListsOf(directory, site);
  CliProcess cli(
      {"--city", directory.Cities()[0].Name, "--category", directory.Categories()[1].Name,
       "--threads", "2", "--interval", "0", "--folder", Folder(), "--no-open"},
      folder_);
  ASSERT_TRUE(cli.Started());
  // Twelve requests in, standard output already has the ten lines checked below.
  ASSERT_TRUE(WaitFor([&] { return site.RequestCount() >= 12; }, std::chrono::seconds(60)));
  cli.Signal(SIGKILL);
  // 128 + 9: killed by the signal, with no chance to close anything.
  ASSERT_EQ(cli.Wait(), 128 + SIGKILL);

  // Text after the last separator is dropped, so a half-written last line takes no part.
  const auto split = [](const std::string& text, const std::string& separator) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
         start = end + separator.size()) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  };
  const auto logs = Files("log", ".txt");
  ASSERT_EQ(logs.size(), 1u);
  const std::vector<std::string> saved = split(ReadAll(logs[0]), "\r\n");
  const std::vector<std::string> shown = split(cli.Out(), "\n");
  ASSERT_GE(shown.size(), 10u);
  // A line goes to the file as it is handed to the screen, so at most the last one shown may
  // have missed the kill; the file may also hold lines not yet shown.
  EXPECT_GE(saved.size() + 1, shown.size());
  // Where both have lines, they must match one for one from the start.
  const std::size_t common = std::min(saved.size(), shown.size());
  EXPECT_EQ(std::vector<std::string>(saved.begin(), saved.begin() + common),
            std::vector<std::string>(shown.begin(), shown.begin() + common));
}

TEST_F(CliTest, HelpTellsOfTheCheckAndStatusFour) {
  CliProcess cli({"--help"}, folder_);
  ASSERT_TRUE(cli.Started());
  EXPECT_EQ(cli.Wait(), 0);
  EXPECT_THAT(cli.Out(), HasSubstr("--check"));
  EXPECT_THAT(cli.Out(), HasSubstr("4 — страницы сайта перестали распознаваться"));
  EXPECT_THAT(cli.Out(), HasSubstr("UnrecognisedPagesLimit"));
  // --check and --continue together are refused with status 2.
  CliProcess both({"--check", "--continue"}, folder_);
  ASSERT_TRUE(both.Started());
  EXPECT_EQ(both.Wait(), 2);
}

// The organization base from the command line: a second run with --only-new fetches no known
// organization, says so in its summary, and the base goes into a workbook.
TEST_F(CliSiteChangeTest, OnlyNewRepeatsFetchNoKnownOrganizationAndTheBaseIsExported) {
  FakeDirectory directory({.Seed = 5, .Size = DirectorySize::Small});
  FakeSite site;
  directory.Attach(site);
  WriteListsOf(directory, site);
  const std::string organizations = std::to_string(directory.Organizations().size());
  const std::vector<std::string> run{"--all-cities", "--all-categories", "--interval", "0",
                                     "--folder",     Folder(),           "--no-open"};
  {
    CliProcess first(run, folder_);
    ASSERT_TRUE(first.Started());
    ASSERT_EQ(first.Wait(), 0) << first.Err();
    EXPECT_THAT(first.Err(), HasSubstr("mirava-cli: База организаций: новых " + organizations +
                                       ", известных 0, пропущено известных 0, обновлено 0"));
  }
  // Requests up to here belong to the first run; the later ones are the second's.
  const std::size_t requests = site.RequestCount();
  std::vector<std::string> repeat = run;
  repeat.push_back("--only-new");
  {
    CliProcess second(repeat, folder_);
    ASSERT_TRUE(second.Started());
    ASSERT_EQ(second.Wait(), 0) << second.Err();
    EXPECT_THAT(second.Err(), HasSubstr("mirava-cli: База организаций: новых 0, известных 0, "
                                        "пропущено известных " +
                                        organizations));
  }
  const std::vector<std::string> paths = site.Paths();
  // Organization pages are fetched under /org/, and the second run fetches none.
  for (std::size_t i = requests; i < paths.size(); ++i) {
    EXPECT_FALSE(paths[i].starts_with("/org/")) << paths[i];
  }

  // Three organizations the base forgets, as if the directory had added them since: a normal run
  // lists exactly those on its workbook's sheet "Новые".
  std::vector<std::string> added;
  for (const std::size_t index : {std::size_t{0}, std::size_t{3}, std::size_t{7}}) {
    added.push_back(site.Origin() + directory.Organizations()[index].Path);
  }
  {
    // Deletes rows straight from the base file by identity, the case-folded link, so those three
    // look new to the next run.
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ / "organizations.db").c_str(), &connection), SQLITE_OK);
    for (const std::string& link : added) {
      const std::string sql =
          "DELETE FROM organizations WHERE identity = '" + analysis::FoldCaseUtf8(link) + "'";
      EXPECT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(connection);
  }
  // Renamed so the scan below finds only the third run's workbook.
  for (const fs::path& old : Files("data", ".xlsx")) {
    fs::rename(old, old.string() + ".earlier");
  }
  {
    CliProcess third(run, folder_);
    ASSERT_TRUE(third.Started());
    ASSERT_EQ(third.Wait(), 0) << third.Err();
    EXPECT_THAT(third.Err(), HasSubstr("mirava-cli: База организаций: новых 3, известных " +
                                       std::to_string(directory.Organizations().size() - 3)));
  }
  const auto workbooks = Files("data", ".xlsx");
  ASSERT_EQ(workbooks.size(), 1u);
  // Sheet names, then the links of the second sheet's rows, one a line, as a spreadsheet reads
  // them.
  const std::string script =
      "import openpyxl,sys; w=openpyxl.load_workbook(sys.argv[1]); "
      "print('|'.join(s.title for s in w.worksheets)); "
      "[print(r[0]) for r in w.worksheets[1].iter_rows(min_row=2, values_only=True)]";
  std::istringstream lines(ReadWithPython(script, workbooks[0]));
  std::string sheets;
  std::getline(lines, sheets);
  // The first sheet is named after the file's stem and the second is "Новые".
  EXPECT_EQ(sheets, workbooks[0].stem().string() + "|Новые");
  std::vector<std::string> links;
  for (std::string line; std::getline(lines, line);) {
    links.push_back(line);
  }
  std::vector<std::string> expected_links = added;
  // Both are sorted, since the order of rows on the sheet is not checked.
  std::sort(links.begin(), links.end());
  std::sort(expected_links.begin(), expected_links.end());
  EXPECT_EQ(links, expected_links);

  const std::string workbook = (folder_ / "base.xlsx").string();
  CliProcess exported({"--export-base", workbook, "--folder", Folder()}, folder_);
  ASSERT_TRUE(exported.Started());
  ASSERT_EQ(exported.Wait(), 0) << exported.Err();
  EXPECT_THAT(exported.Out(), HasSubstr("организаций: " + organizations));
  // An xlsx workbook is a zip archive, and zip files begin with "PK".
  EXPECT_EQ(ReadAll(workbook).substr(0, 2), "PK");

  CliProcess nothing_since(
      {"--export-base", workbook, "--since", "2099-01-01", "--folder", Folder()}, folder_);
  ASSERT_TRUE(nothing_since.Started());
  ASSERT_EQ(nothing_since.Wait(), 0) << nothing_since.Err();
  EXPECT_THAT(nothing_since.Out(), HasSubstr("организаций: 0"));
}

// E-mails from the organizations' own sites: the workbook's thirteenth column holds what each
// site shows, and the summary counts the organizations that got one.
TEST_F(CliSiteChangeTest, EmailsFillTheThirteenthColumnAndTheSummaryCountsThem) {
  DirectoryWithOwnSites served({.Seed = 5, .Size = DirectorySize::Small});
  FakeSite& site = served.Site();
  FakeDirectory& directory = served.Directory();
  WriteListsOf(directory, site);
  long long with_email = 0;
  long long with_site = 0;
  for (const DirectoryOrganization& organization : directory.Organizations()) {
    const std::string& web_site = organization.Data.WebSite;
    // The host name is taken between the link's first seven characters and ".localhost:"; only
    // sites served locally take part.
    if (const std::size_t local = web_site.find(".localhost:"); local != std::string::npos) {
      ++with_site;
      // Counts the sites that show at least one e-mail address.
      with_email += !OwnSiteExpectedEmails(web_site.substr(7, local - 7)).empty();
    }
  }
  ASSERT_GT(with_email, 0);
  CliProcess cli({"--all-cities", "--all-categories", "--interval", "0", "--threads", "4",
                  "--emails", "--folder", Folder(), "--no-open"},
                 folder_);
  ASSERT_TRUE(cli.Started());
  ASSERT_EQ(cli.Wait(), 0) << cli.Err();
  EXPECT_THAT(cli.Err(),
              HasSubstr("mirava-cli: E-mail с сайтов: найдены у " + std::to_string(with_email) +
                        " организаций из " + std::to_string(with_site) + ", чьи сайты проверены"));

  const auto workbooks = Files("data", ".xlsx");
  ASSERT_EQ(workbooks.size(), 1u);
  // The header's last title and every non-empty e-mail cell, one a line.
  const std::string script =
      "import openpyxl,sys; s=openpyxl.load_workbook(sys.argv[1]).worksheets[0]; "
      "print(s.auto_filter.ref); "
      "[print(r[12]) for r in s.iter_rows(values_only=True) if len(r) > 12 and r[12]]";
  std::istringstream lines(ReadWithPython(script, workbooks[0]));
  std::string filter;
  std::getline(lines, filter);
  // A filter from A1 to M spans 13 columns, M being the thirteenth letter.
  EXPECT_TRUE(filter.starts_with("A1:M")) << filter;
  std::vector<std::string> cells;
  for (std::string line; std::getline(lines, line);) {
    cells.push_back(line);
  }
  // One more than the organizations with e-mail: the header cell is printed too.
  ASSERT_EQ(cells.size(), static_cast<std::size_t>(with_email) + 1);
  EXPECT_EQ(cells.front(), "E-mail");

  // The base keeps them: its workbook has the column after "TG", before the dates.
  const fs::path exported = folder_ / "base.xlsx";
  CliProcess export_base({"--export-base", exported.string(), "--folder", Folder()}, folder_);
  ASSERT_TRUE(export_base.Started());
  ASSERT_EQ(export_base.Wait(), 0) << export_base.Err();
  std::istringstream base_cells(ReadWithPython(script, exported));
  std::getline(base_cells, filter);
  // The base's workbook has two more columns, up to O, the fifteenth.
  EXPECT_TRUE(filter.starts_with("A1:O")) << filter;
  std::size_t base_emails = 0;
  for (std::string line; std::getline(base_cells, line);) {
    // Every line except the header's title is an organization's e-mail.
    base_emails += line != "E-mail";
  }
  EXPECT_EQ(base_emails, static_cast<std::size_t>(with_email));
}

}  // namespace
}  // namespace mirava::testing
