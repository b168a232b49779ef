// Another program run to its end: input in, both outputs back, its status, and a bound on it.
#include <cerrno>
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/failure_texts.h"
#include "platform/system_error.h"

namespace mirava::platform {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(ChildProcessTest, InputGoesInAndBothOutputsAndTheStatusComeBack) {
  const std::string lines = "первая строка\nвторая строка\n";
  const ProgramResult copied = RunProgram("cat", {}, lines, 60s);
  EXPECT_EQ(copied.ExitCode, 0);
  EXPECT_FALSE(copied.TimedOut);
  EXPECT_EQ(copied.Output, lines);
  EXPECT_EQ(copied.Errors, "");

  const ProgramResult failed =
      RunProgram("sh", {"-c", "echo 'на вывод'; echo 'на ошибки' >&2; exit 3"}, "", 60s);
  EXPECT_EQ(failed.ExitCode, 3);
  EXPECT_EQ(failed.Output, "на вывод\n");
  EXPECT_EQ(failed.Errors, "на ошибки\n");
}

TEST(ChildProcessTest, AProgramThatReadsNoInputNeitherBlocksNorEndsTheCaller) {
  // More than a pipe holds, to a program that never reads it.
  const ProgramResult result = RunProgram("true", {}, std::string(1 << 20, 'x'), 60s);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_FALSE(result.TimedOut);
}

TEST(ChildProcessTest, AProgramThatCannotBeStartedIsNamedInRussian) {
  try {
    RunProgram("no-such-program-of-mirava", {}, "", 60s);
    FAIL() << "no exception";
  } catch (const SystemError& error) {
    EXPECT_THAT(error.what(),
                HasSubstr("Не удалось запустить программу no-such-program-of-mirava: "));
    EXPECT_THAT(error.what(), HasSubstr(SystemErrorText(ENOENT)));
  }
}

TEST(ChildProcessRealTimeTest, AProgramPastItsLimitIsKilled) {
  // Its output closed early, so only the bound on the wait for its end can end the call.
  const ProgramResult result =
      RunProgram("sh", {"-c", "echo begun; exec >/dev/null 2>&1; sleep 60"}, "", 300ms);
  EXPECT_TRUE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, -1);
  EXPECT_EQ(result.Output, "begun\n");
}

}  // namespace
}  // namespace mirava::platform
