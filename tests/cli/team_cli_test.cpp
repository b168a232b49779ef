// mirava-cli copies of one team on the tests' own PostgreSQL server: two processes split the
// selection and write every organization once between them; the team's status is shown; a team
// without a server, or a second selection under a team's name, is refused before anything starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/base/base_under_test.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/fake_directory.h"
#include "tests/support/fake_site.h"

namespace mirava::testing {
namespace {

using ::testing::HasSubstr;

class TeamCliTest : public CliTest {
 protected:
  TeamCliTest() {
    directory_.Attach(site_);
    WriteListsOf(directory_, site_);
    for (const char* copy : {"office", "home"}) {
      fs::create_directories(folder_ / copy);
      for (const char* list : {"cities.txt", "categories.txt"}) {
        fs::copy_file(folder_ / list, folder_ / copy / list);
      }
    }
  }

  std::vector<std::string> TeamRun(const std::string& copy) const {
    return {"--all-cities",
            "--all-categories",
            "--interval",
            "0",
            "--folder",
            (folder_ / copy).string(),
            "--no-open",
            "--base",
            server_.Location(),
            "--team",
            "неделя"};
  }

  // The organization links a copy's results files hold.
  std::vector<std::string> Written(const std::string& copy) const {
    std::vector<std::string> links;
    for (const auto& entry : fs::directory_iterator(folder_ / copy)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("data") && entry.path().extension() == ".tab") {
        const std::string text = ReadAll(entry.path());
        std::size_t line = text.find("\r\n") + 2;  // after the header
        while (line < text.size()) {
          links.push_back(text.substr(line + 1, text.find("\"\t", line) - line - 1));
          line = text.find("\r\n", line) + 2;
        }
      }
    }
    return links;
  }

  FakeDirectory directory_{{.Seed = 5, .Size = DirectorySize::Small}};
  FakeSite site_;
  const base::BaseUnderTest server_{base::BaseKind::Server};
};

TEST_F(TeamCliTest, TwoProcessesOfOneTeamSplitTheSelectionAndWriteEveryOrganizationOnce) {
  CliProcess office(TeamRun("office"), folder_ / "office");
  CliProcess home(TeamRun("home"), folder_ / "home");
  ASSERT_TRUE(office.Started() && home.Started());
  ASSERT_EQ(office.Wait(), 0) << office.Err();
  ASSERT_EQ(home.Wait(), 0) << home.Err();

  std::multiset<std::string> written;
  for (const char* copy : {"office", "home"}) {
    const std::vector<std::string> links = Written(copy);
    written.insert(links.begin(), links.end());
  }
  EXPECT_EQ(written.size(), directory_.Organizations().size());
  EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), written.size());
  std::map<std::string, int> requests;
  for (const std::string& path : site_.Paths()) {
    requests[path] += path.starts_with("/org/") ? 1 : 0;
  }
  for (const auto& [path, count] : requests) {
    EXPECT_LE(count, 1) << path;
  }

  const std::string jobs =
      std::to_string(directory_.Cities().size() * directory_.Categories().size());
  for (const CliProcess* copy : {&office, &home}) {
    EXPECT_THAT(copy->Out(), HasSubstr(": Общее задание «неделя»: заданий " + jobs +
                                       ", ждут 0, "
                                       "в работе 0, готово " +
                                       jobs + "\n"));
  }
  CliProcess status({"--team-status", "неделя", "--base", server_.Location()}, folder_);
  ASSERT_TRUE(status.Started());
  ASSERT_EQ(status.Wait(), 0) << status.Err();
  EXPECT_THAT(status.Out(), HasSubstr("Общее задание «неделя»: заданий " + jobs +
                                      ", ждут 0, в работе 0, готово " + jobs + "\n"));
  EXPECT_THAT(status.Out(), HasSubstr("/office/data"));
  EXPECT_THAT(status.Out(), HasSubstr("/home/data"));
  EXPECT_THAT(status.Out(), HasSubstr("Копий за последние 120 с: 2\n"));
}

TEST_F(TeamCliTest, ATeamThatCannotBeRunIsRefusedBeforeAnythingStarts) {
  // The team's name taken by the whole selection first.
  CliProcess first(TeamRun("office"), folder_ / "office");
  ASSERT_TRUE(first.Started());
  ASSERT_EQ(first.Wait(), 0) << first.Err();
  const std::size_t requests = site_.RequestCount();

  struct Case {
    const char* Name;
    std::vector<std::string> Arguments;
    std::string Message;
  };
  const std::string home = (folder_ / "home").string();
  for (const Case& c : {
           Case{"another selection under the name",
                {"--city", directory_.Cities()[0].Name, "--all-categories", "--folder", home,
                 "--base", server_.Location(), "--team", "неделя"},
                "общее задание «неделя» уже начато с другим выбором городов и рубрик"},
           Case{"no server base",
                {"--all-cities", "--all-categories", "--folder", home, "--team", "неделя"},
                "Общее задание (--team) ведется в общей базе на сервере PostgreSQL"},
           Case{"a lease without a team",
                {"--all-cities", "--all-categories", "--folder", home, "--lease-seconds", "60"},
                "--lease-seconds указывается только с --team"},
           Case{"a lease out of range",
                {"--all-cities", "--all-categories", "--folder", home, "--team", "неделя",
                 "--lease-seconds", "5"},
                "Время аренды задания должно быть целым числом секунд от 10 до 86400"},
           Case{"a team with --continue",
                {"--continue", "--folder", home, "--team", "неделя"},
                "С --team начинается новая работа общего задания"},
           Case{"a status without a server",
                {"--team-status", "неделя", "--folder", home},
                "Общие задания хранятся в общей базе на сервере PostgreSQL"},
       }) {
    SCOPED_TRACE(c.Name);
    CliProcess cli(c.Arguments, folder_ / "home");
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(), 2);
    EXPECT_THAT(cli.Err(), HasSubstr(c.Message));
  }
  EXPECT_EQ(site_.RequestCount(), requests);
  EXPECT_TRUE(Written("home").empty());
  EXPECT_FALSE(fs::exists(folder_ / "home" / "data1.tab"));
}

}  // namespace
}  // namespace mirava::testing
