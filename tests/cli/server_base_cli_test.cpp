// mirava-cli with a team's base on the tests' own PostgreSQL server: a run records into the
// server, not into the folder; the server's address from --base or settings.ini; a server that
// cannot be used stops the run before it starts; the password never shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/server_base.h"
#include "base/server_connection.h"
#include "tests/base/base_under_test.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/fake_directory.h"
#include "tests/support/fake_site.h"

namespace mirava::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// "postgresql://mirava:PASSWORD@127.0.0.1:PORT/db": its password, and the address without it.
std::string PasswordOf(const std::string& address) {
  const std::size_t colon = address.find(':', std::string("postgresql://").size());
  return address.substr(colon + 1, address.find('@') - colon - 1);
}
std::string WithoutPassword(const std::string& address) {
  const std::size_t colon = address.find(':', std::string("postgresql://").size());
  return address.substr(0, colon) + address.substr(address.find('@'));
}

std::int64_t Organizations(const base::BaseUnderTest& server) {
  return server.RowCount("organizations");
}

TEST_F(CliTest, ARunOnATeamServerRecordsThereAndARepeatFromSettingsTakesOnlyNewOnes) {
  FakeDirectory directory({.Seed = 5, .Size = DirectorySize::Small});
  FakeSite site;
  directory.Attach(site);
  WriteListsOf(directory, site);
  const base::BaseUnderTest server(base::BaseKind::Server);
  const std::string address = server.Location();
  const std::string password = PasswordOf(address);
  const std::string organizations = std::to_string(directory.Organizations().size());
  const std::vector<std::string> run{"--all-cities", "--all-categories", "--interval", "0",
                                     "--folder",     Folder(),           "--no-open"};

  std::vector<std::string> first_run = run;
  first_run.insert(first_run.end(), {"--base", address});
  CliProcess first(first_run, folder_);
  ASSERT_TRUE(first.Started());
  ASSERT_EQ(first.Wait(), 0) << first.Err();
  EXPECT_THAT(first.Out(),
              HasSubstr(": Общая база организаций: " + base::ServerName(address) + "\n"));
  EXPECT_THAT(first.Err(), HasSubstr("База организаций: новых " + organizations));
  EXPECT_EQ(Organizations(server), static_cast<std::int64_t>(directory.Organizations().size()));
  EXPECT_FALSE(fs::exists(folder_ / "organizations.db"));

  // The folder names the server in settings.ini, without the password, which comes from
  // PGPASSWORD as libpq reads it.
  WriteFile("settings.ini", "[Settings]\r\nBase=" + WithoutPassword(address) + "\r\n");
  std::vector<std::string> repeat = run;
  repeat.push_back("--only-new");
  const std::size_t requests = site.RequestCount();
  CliProcess second(repeat, folder_, -1, {"PGPASSWORD=" + password});
  ASSERT_TRUE(second.Started());
  ASSERT_EQ(second.Wait(), 0) << second.Err();
  EXPECT_THAT(second.Err(), HasSubstr("База организаций: новых 0, известных 0, пропущено "
                                      "известных " +
                                      organizations));
  const std::vector<std::string> paths = site.Paths();
  for (std::size_t i = requests; i < paths.size(); ++i) {
    EXPECT_FALSE(paths[i].starts_with("/org/")) << paths[i];
  }

  // The team's base exported; then nothing the program wrote holds the password.
  const std::string workbook = (folder_ / "team.xlsx").string();
  CliProcess exported({"--export-base", workbook, "--base", address, "--folder", Folder()},
                      folder_);
  ASSERT_TRUE(exported.Started());
  ASSERT_EQ(exported.Wait(), 0) << exported.Err();
  EXPECT_THAT(exported.Out(), HasSubstr("организаций: " + organizations));
  EXPECT_FALSE(fs::exists(folder_ / "organizations.db"));
  for (const auto& entry : fs::directory_iterator(folder_)) {
    if (entry.path().extension() != ".xlsx" && entry.path().filename() != "settings.ini") {
      EXPECT_THAT(ReadAll(entry.path()), Not(HasSubstr(password))) << entry.path();
    }
  }
}

TEST_F(CliTest, ATeamServerThatCannotBeUsedStopsTheRunBeforeItStarts) {
  WriteLists("http://127.0.0.1:1");
  const std::string address = base::TestServerAddress();
  const std::string password = PasswordOf(address);
  struct Case {
    const char* Name;
    std::vector<std::string> Arguments;
    std::string Message;
  };
  const std::string wrong_password =
      "postgresql://mirava:wrong" + password + address.substr(address.find('@'));
  for (const Case& c : {
           Case{"not a server address",
                {"--base", "mysql://team@db/base"},
                "пишется как postgresql://пользователь@сервер:порт/база"},
           Case{"a wrong password",
                {"--base", wrong_password},
                "сервер не принял имя пользователя или пароль"},
           Case{"nobody listening",
                {"--base", "postgresql://mirava@127.0.0.1:1/base"},
                "сервер не принимает подключения"},
           Case{"a check", {"--check", "--base", address}, "--base с ним не указывается"},
       }) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> arguments{"--all-cities", "--all-categories", "--folder", Folder(),
                                       "--no-open"};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    CliProcess cli(arguments, folder_);
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(), 2);
    EXPECT_THAT(cli.Err(), HasSubstr(c.Message));
    EXPECT_THAT(cli.Err(), Not(HasSubstr(password)));
    EXPECT_THAT(Files("data", ".tab"), IsEmpty());
    EXPECT_THAT(Files("log", ".txt"), IsEmpty());
  }
}

}  // namespace
}  // namespace mirava::testing
