// Copies of the program that share one team selection on a server: each takes the jobs no other
// copy holds, every organization page is fetched by one copy only, and together they write every
// organization of the selection once.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/team_jobs.h"
#include "engine/team_job_source.h"
#include "tests/base/base_under_test.h"
#include "tests/engine/scraper_fixture.h"
#include "tests/support/fake_directory.h"
#include "tests/support/fake_site.h"

namespace mirava::testing {
namespace {

constexpr std::chrono::minutes kRunTimeout{5};

class TeamRunTest : public ScraperTest {
 protected:
  TeamRunTest() {
    directory_.Attach(site_);
    window.SelectAllOf(directory_, site_.Origin());
    base_.Open();  // the base's tables, as a front end's check before the start makes them
  }

  engine::RunRequest TeamRequest() const {
    engine::RunRequest request = Request();
    request.Base = base_.Location();
    request.Team = "неделя";
    return request;
  }

  // Starts a copy with a window of its own, once the copy before it has chosen its file names.
  std::weak_ptr<engine::TScraper> StartCopy() {
    clock->Advance(1000);
    engine::RunEnvironment environment = Environment();
    windows_.push_back(std::make_shared<EventRecorder>());
    environment.Events = windows_.back();
    auto run = StartRun(environment, TeamRequest());
    EXPECT_TRUE(WaitFor([&] {
      const std::vector<std::string> log = windows_.back()->Log();
      return std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("Данные будут записываться в файл") != std::string::npos;
      });
    }));
    return run;
  }

  // The organization links of every results file in the folder, by file.
  std::map<std::string, std::vector<std::string>> WrittenLinks() const {
    std::map<std::string, std::vector<std::string>> links;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("data") && name.ends_with(".tab")) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::string line;
        std::getline(file, line);
        while (std::getline(file, line)) {
          links[name].push_back(line.substr(1, line.find("\"\t") - 1));
        }
      }
    }
    return links;
  }

  base::BaseUnderTest base_{base::BaseKind::Server};
  FakeDirectory directory_{{.Seed = 7, .Size = DirectorySize::Small}};
  FakeSite site_;
  std::vector<std::shared_ptr<EventRecorder>> windows_;
};

TEST_F(TeamRunTest, TwoCopiesSplitTheSelectionAndWriteEveryOrganizationOnce) {
  const auto first = StartCopy();
  const auto second = StartCopy();
  ASSERT_TRUE(WaitUntilGone(first, kRunTimeout));
  ASSERT_TRUE(WaitUntilGone(second, kRunTimeout));

  const std::size_t job_count = engine::TeamJobsOf(TeamRequest()).size();
  for (const auto& copy : windows_) {
    const std::vector<std::string> log = copy->Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), Line("Сбор данных завершен")), 1)
        << ::testing::PrintToString(log);
    // The team's counts at the start and at the end, where every job is done.
    std::vector<std::string> counts;
    std::copy_if(log.begin(), log.end(), std::back_inserter(counts), [&](const std::string& line) {
      return line.starts_with(Line("Общее задание «неделя»: заданий "));
    });
    ASSERT_EQ(counts.size(), 2u) << ::testing::PrintToString(log);
    EXPECT_EQ(counts[1], Line("Общее задание «неделя»: заданий " + std::to_string(job_count) +
                              ", ждут 0, в работе 0, готово " + std::to_string(job_count)));
  }
  std::multiset<std::string> written;
  for (const auto& [file, links] : WrittenLinks()) {
    written.insert(links.begin(), links.end());
  }
  std::vector<std::string> jobs;
  for (const base::TeamJob& job : engine::TeamJobsOf(TeamRequest())) {
    jobs.push_back(job.Address);
  }
  std::multiset<std::string> expected;
  for (const std::string& row : directory_.ExpectCrawl(site_.Origin(), jobs).Rows) {
    expected.insert(row.substr(1, row.find("\"\t") - 1));
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(written, expected);

  std::map<std::string, int> requests;
  for (const std::string& path : site_.Paths()) {
    ++requests[path];
  }
  for (const auto& [path, count] : requests) {
    if (path.starts_with("/org/")) {
      EXPECT_EQ(count, 1) << path;
    }
  }
  const base::TeamStatus status = base::ReadTeamStatus(base_.Location(), "неделя");
  EXPECT_EQ(status.Pending, 0);
  EXPECT_TRUE(status.Leased.empty());
  EXPECT_EQ(status.Done, static_cast<int>(jobs.size()));
  ASSERT_EQ(status.Copies.size(), 2u);
  EXPECT_EQ(status.Copies[0].Rows + status.Copies[1].Rows,
            static_cast<std::int64_t>(expected.size()));
}

}  // namespace
}  // namespace mirava::testing
