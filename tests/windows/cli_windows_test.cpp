// mirava-cli.exe as an operator's script or the Task Scheduler starts it: the same options,
// messages, statuses and files as on Linux, in a folder and with names in Cyrillic.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/organization_row.h"
#include "analysis/text_encoding.h"
#include "platform/child_process.h"
#include "platform/exe_folder.h"
#include "platform/system_error.h"
#include "platform/system_tasks.h"
#include "platform/windows_text.h"
#include "tests/support/wait_for.h"
#include "tests/windows/child_process.h"
#include "tests/support/fake_directory.h"
#include "tests/support/fake_site.h"

namespace mirava::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBom = "\xEF\xBB\xBF";

fs::path Utf8Path(const std::string& utf8) {
  return fs::path(platform::windows::Wide(utf8));
}

std::string Utf8Of(const fs::path& path) {
  return platform::windows::Utf8(path.wstring());
}

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

platform::ProgramResult RunCli(const std::vector<std::string>& arguments) {
  return platform::RunProgram(platform::ExecutableFolder() + "mirava-cli.exe", arguments, "",
                              std::chrono::minutes(3));
}

class CliWindowsTest : public ::testing::Test {
 protected:
  CliWindowsTest() {
    static int counter = 0;
    // Letters the ANSI code page of a western system has no place for.
    folder_ = fs::temp_directory_path() /
              Utf8Path("Папка сбора " + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(counter++));
    fs::create_directories(folder_);
  }
  ~CliWindowsTest() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string Folder() const { return Utf8Of(folder_); }

  // The lists of the directory's cities and categories, as the operator's folder has them.
  void WriteListsOf(const FakeDirectory& directory, const FakeSite& site) const {
    std::string cities = kBom;
    for (std::size_t city = 0; city < directory.Cities().size(); ++city) {
      cities +=
          directory.Cities()[city].Name + "=" + directory.CityValue(site.Origin(), city) + "\r\n";
    }
    std::string categories = kBom;
    for (const DirectoryCategory& category : directory.Categories()) {
      categories += category.Name + "=" + category.Path + "\r\n";
    }
    WriteAll(folder_ / "cities.txt", cities);
    WriteAll(folder_ / "categories.txt", categories);
  }

  std::vector<fs::path> Files(const std::string& prefix, const std::string& extension) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = Utf8Of(entry.path().filename());
      if (name.starts_with(prefix) && entry.path().extension() == extension) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

  fs::path folder_;
};

TEST_F(CliWindowsTest, HelpAndABadOptionAreAnsweredAsOnLinux) {
  const platform::ProgramResult help = RunCli({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_THAT(help.Output, HasSubstr("Ctrl+Break"));
  EXPECT_THAT(help.Output, HasSubstr("Usage: mirava-cli"));
  // Redirected, the output is the Linux program's bytes: UTF-8, lines ended by "\n" alone.
  EXPECT_THAT(help.Output, HasSubstr("Запуск по расписанию"));
  EXPECT_THAT(help.Output, Not(HasSubstr("\r\n")));

  const platform::ProgramResult bad = RunCli({"--city", "Омск", "--threads", "пять"});
  EXPECT_EQ(bad.ExitCode, 2);
  EXPECT_THAT(bad.Errors, HasSubstr("mirava-cli: "));
  EXPECT_THAT(bad.Errors, HasSubstr("\nmirava-cli --help: справка / help\n"));
  EXPECT_EQ(bad.Output, "");
}

// One worker and no failures crawl exactly as the directory lays out: the same requests in the
// same order and the same results file, byte for byte, in a folder named in Cyrillic and with
// cities and categories named in Cyrillic on the command line.
TEST_F(CliWindowsTest, ADirectCrawlInACyrillicFolderWritesTheExpectedFileByteForByte) {
  FakeDirectory directory({.Seed = 3, .Size = DirectorySize::Small});
  FakeSite site;
  directory.Attach(site);
  WriteListsOf(directory, site);
  const ExpectedCrawl expected = directory.ExpectCrawl(
      site.Origin(), {directory.JobAddress(site.Origin(), 0, 0),
                      directory.JobAddress(site.Origin(), 0, 1)});

  const platform::ProgramResult run =
      RunCli({"--city", directory.Cities()[0].Name, "--category", directory.Categories()[0].Name,
              "--category", directory.Categories()[1].Name, "--threads", "1", "--interval", "0",
              "--folder", Folder(), "--no-open"});
  ASSERT_EQ(run.ExitCode, 0) << run.Errors;
  EXPECT_THAT(run.Output, HasSubstr(": Сбор данных завершен\n"));
  EXPECT_EQ(site.Paths(), expected.Requests);

  const std::vector<fs::path> results = Files("data", ".tab");
  ASSERT_EQ(results.size(), 1u);
  std::string bytes = kBom + analysis::HeaderLine() + "\r\n";
  for (const std::string& row : expected.Rows) {
    bytes += row + "\r\n";
  }
  EXPECT_EQ(ReadAll(results[0]), bytes);
  EXPECT_EQ(Files("data", ".xlsx").size(), 1u);
  // The log names its file as the system writes paths, and holds what standard output showed,
  // in the system's code page as the window writes it.
  const std::vector<fs::path> logs = Files("log", ".txt");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_THAT(run.Output, HasSubstr(": Работа завершена, лог записан в " + Utf8Of(logs[0])));
  std::string expected_log = run.Output;
  for (std::size_t at = 0; (at = expected_log.find('\n', at)) != std::string::npos; at += 2) {
    expected_log.replace(at, 1, "\r\n");
  }
  EXPECT_EQ(ReadAll(logs[0]), analysis::EncodeSystemCodePage(analysis::Utf8ToUtf16(expected_log)));
}

// A run the site stops (a robot check) ends continuable with status 4, and --continue finishes it
// once the site is back, as on Linux.
TEST_F(CliWindowsTest, AStoppedRunIsContinuedToItsEnd) {
  FakeDirectory directory({.Seed = 5, .Size = DirectorySize::Demo, .RobotCheckAfter = 5});
  FakeSite site;
  directory.Attach(site);
  WriteListsOf(directory, site);
  const platform::ProgramResult stopped =
      RunCli({"--city", directory.Cities()[0].Name, "--category", directory.Categories()[1].Name,
              "--category", directory.Categories()[2].Name, "--threads", "2", "--interval", "0",
              "--folder", Folder(), "--no-open"});
  ASSERT_EQ(stopped.ExitCode, 4) << stopped.Errors;
  EXPECT_THAT(stopped.Output, HasSubstr(": Работа прервана, ее можно продолжить"));
  EXPECT_THAT(stopped.Errors, HasSubstr("mirava-cli --continue"));

  directory.BackToNormal();
  const platform::ProgramResult continued =
      RunCli({"--continue", "--interval", "0", "--folder", Folder(), "--no-open"});
  ASSERT_EQ(continued.ExitCode, 0) << continued.Errors;
  EXPECT_THAT(continued.Output, HasSubstr(": Сбор данных завершен\n"));
  EXPECT_EQ(Files("data", ".tab").size(), 1u);
}

// What the system does when the operator presses Ctrl+C in the run's console or closes it: a
// thread of the system's console dispatch routine (kernelbase's CtrlRoutine, which both Windows
// and wine start in the process for a console event) calls the process's console handlers.
void SendConsoleEvent(HANDLE process, DWORD event) {
  const HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
  ASSERT_NE(kernelbase, nullptr);
  // Through void (*)(): the one cast between function types the compiler takes as meant.
  const auto dispatch = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernelbase, "CtrlRoutine")));
  ASSERT_NE(dispatch, nullptr) << "kernelbase.dll has no CtrlRoutine";
  // System libraries sit at the same address in every process of a session.
  HANDLE thread = CreateRemoteThread(process, nullptr, 0, dispatch,
                                     reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0,
                                     nullptr);
  ASSERT_NE(thread, nullptr) << platform::windows::SystemMessage(GetLastError());
  CloseHandle(thread);
}

// Ctrl+C, Ctrl+Break and a closed console stop the run as the stop button does, while the site
// still holds the worker's request: the stop's lines, a results file of whole lines, status 3;
// the closed console's handler keeps the system waiting until the run has saved.
TEST_F(CliWindowsTest, CtrlCCtrlBreakAndAClosedConsoleStopTheRunLikeTheStopButton) {
  struct Case {
    const char* name;
    DWORD event;
  };
  for (const Case& key : {Case{"Ctrl+C", CTRL_C_EVENT}, Case{"Ctrl+Break", CTRL_BREAK_EVENT},
                          Case{"closed console", CTRL_CLOSE_EVENT}}) {
    SCOPED_TRACE(key.name);
    const fs::path run_folder = folder_ / key.name;
    fs::create_directories(run_folder);
    FakeDirectory directory({.Seed = 3, .Size = DirectorySize::Small});
    FakeSite site;
    site.SetFallback(FakeResponse::Silence(std::chrono::minutes(5)));
    WriteListsOf(directory, site);
    fs::copy_file(folder_ / "cities.txt", run_folder / "cities.txt");
    fs::copy_file(folder_ / "categories.txt", run_folder / "categories.txt");

    const fs::path output = folder_ / (std::string(key.name) + ".out");
    ChildProcess cli(Utf8Path(platform::ExecutableFolder() + "mirava-cli.exe"),
                     {"--city", directory.Cities()[0].Name, "--category",
                      directory.Categories()[0].Name, "--interval", "0", "--folder",
                      Utf8Of(run_folder), "--no-open"},
                     output);
    ASSERT_TRUE(WaitFor([&] { return site.RequestCount() == 1; }, std::chrono::seconds(60)));
    SendConsoleEvent(cli.Process(), key.event);
    ASSERT_EQ(cli.Wait(), 3) << ReadAll(output);

    const std::string out = ReadAll(output);
    EXPECT_THAT(out, HasSubstr(": Останавливаем работу\n"));
    EXPECT_THAT(out, HasSubstr(": Работа завершена, лог записан в "));
    EXPECT_THAT(out, Not(HasSubstr("Сбор данных завершен")));
    std::vector<fs::path> results;
    for (const auto& entry : fs::directory_iterator(run_folder)) {
      if (entry.path().extension() == ".tab") {
        results.push_back(entry.path());
      }
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(ReadAll(results[0]), kBom + analysis::HeaderLine() + "\r\n");
    EXPECT_EQ(site.RequestCount(), 1u);
  }
}

// Registered with wine's Task Scheduler as with Windows's own, and removed by its name. Wine keeps
// a task's name, folder, description and settings but drops its calendar trigger and its program
// (and cannot list a folder, so the names are asked for one by one): what the run's task says is
// checked on the XML it is registered with (tests/schedule/task_definition_test.cpp), here only
// that the system takes it, gives each run a name of its own, and lets it go.
TEST_F(CliWindowsTest, SchedulesAreRegisteredWithTheTaskSchedulerAndRemovedByName) {
  // scripts/test-windows.sh starts wine's scheduler service first (and fails when wine will not).
  FakeDirectory directory({.Seed = 3, .Size = DirectorySize::Small});
  FakeSite site;
  directory.Attach(site);
  WriteListsOf(directory, site);
  const auto last_line = [](const std::string& output) {
    const std::string lines = output.substr(0, output.size() - (output.empty() ? 0 : 1));
    return lines.substr(lines.rfind('\n') + 1);
  };
  std::vector<std::string> names;
  for (const char* when : {"weekly пн,чт 09:30", "daily 18:05"}) {
    const platform::ProgramResult added =
        RunCli({"--schedule", when, "--city", directory.Cities()[0].Name, "--category",
                directory.Categories()[1].Name, "--only-new", "--folder", Folder()});
    ASSERT_EQ(added.ExitCode, 0) << added.Errors;
    names.push_back(last_line(added.Output));
    EXPECT_THAT(names.back(), ::testing::StartsWith("mirava-"));
  }
  EXPECT_NE(names[0], names[1]);

  const std::vector<platform::SystemTask> kept = platform::ListSystemTasks("\\Mirava", names);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_THAT(kept[0].Xml, HasSubstr("mirava-cli: weekly mon,thu 09:30"));
  EXPECT_THAT(kept[1].Xml, HasSubstr("mirava-cli: daily 18:05"));

  for (const std::string& name : names) {
    const platform::ProgramResult removed = RunCli({"--schedule-remove", name});
    EXPECT_EQ(removed.ExitCode, 0) << removed.Errors;
    EXPECT_EQ(removed.Output, "Запуск по расписанию " + name + " удален\n");
  }
  EXPECT_TRUE(platform::ListSystemTasks("\\Mirava", names).empty());
  const platform::ProgramResult again = RunCli({"--schedule-remove", names[0]});
  EXPECT_EQ(again.ExitCode, 2);
  EXPECT_THAT(again.Errors, HasSubstr("Нет запуска по расписанию с именем «" + names[0] + "»"));
}

}  // namespace
}  // namespace mirava::testing
