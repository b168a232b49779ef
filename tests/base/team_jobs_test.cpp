// A team's selection on its server: written once, refused under another selection, split between
// copies job by job, taken over after a lease lapses, and each organization page fetched once.
#include "base/team_jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/base_error.h"
#include "tests/base/base_under_test.h"

namespace mirava::base {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Lease length in the clock's seconds, given to every copy; the takeover test moves the clock by
// it to reach a lease's end and just past it.
constexpr int kLease = 120;

// Jobs differ only by their index in link and category, so two calls with one count give equal
// selections, while another count or order gives a different one.
std::vector<TeamJob> Selection(int count) {
  std::vector<TeamJob> jobs;
  for (int i = 0; i < count; ++i) {
    jobs.push_back({"https://mirava.ru/omsk/cat" + std::to_string(i) + "/", "Омск",
                    "Рубрика " + std::to_string(i)});
  }
  return jobs;
}

// A team's server with the base open, and a clock the test moves.
class TeamJobsTest : public ::testing::Test {
 protected:
  TeamJobsTest() : base_(under_.Open()) {}

  // Every copy made here shares the base location and clock_, and only place and team differ, so
  // two calls with different places act as two running copies of the program.
  std::unique_ptr<TeamJobs> Copy(const std::string& place, const std::string& team = "неделя") {
    return std::make_unique<TeamJobs>(under_.Location(), team, place, kLease, clock_);
  }

  BaseUnderTest under_{BaseKind::Server};
  std::unique_ptr<OrganizationBase> base_;
  // Atomic because the concurrency test reads the clock from several threads at once through
  // clock_.
  std::atomic<EpochSeconds> now_{1'000'000};
  // Captures this, so each call reads now_ as it is then: moving now_ later in a test is seen by
  // every copy already made.
  const TeamJobs::Clock clock_ = [this] { return now_.load(); };
};

TEST_F(TeamJobsTest, TheSelectionIsWrittenOnceAndAnotherSelectionUnderItsNameIsRefused) {
  const auto first = Copy("office:/runs");
  const auto second = Copy("home:/runs");
  first->Join(Selection(3));
  second->Join(Selection(3));
  // The second join brings the same selection and adds no rows, so the three jobs come from one
  // write.
  EXPECT_EQ(under_.RowCount("team_jobs"), 3);

  // Fewer jobs, more jobs, and the same three reordered are each another selection, so the order
  // of the jobs is part of a selection too.
  for (const std::vector<TeamJob>& other :
       {Selection(2), Selection(4),
        std::vector<TeamJob>{Selection(3)[0], Selection(3)[2], Selection(3)[1]}}) {
    const BaseError error = ErrorOf([&] { Copy("late:/x")->Join(other); });
    EXPECT_EQ(error.Problem(), BaseProblem::OtherSelection);
    EXPECT_THAT(error.what(), HasSubstr("общее задание «неделя» уже начато с другим выбором"));
  }
  // A refused join leaves nothing behind: still three jobs, and copy rows only for office and
  // home.
  EXPECT_EQ(under_.RowCount("team_jobs"), 3);
  EXPECT_EQ(under_.RowCount("team_copies"), 2);

  // Another name is another team.
  const auto other_team = Copy("office:/runs", "месяц");
  other_team->Join(Selection(1));
  EXPECT_EQ(under_.RowCount("team_jobs"), 4);
}

TEST_F(TeamJobsTest, CopiesTakeTheJobsInTheirOrderOneEachUntilEveryJobIsDone) {
  const auto office = Copy("office:/runs");
  const auto home = Copy("home:/runs");
  office->Join(Selection(3));
  home->Join(Selection(3));

  // Takes alternate between copies, yet positions go 0, 1, 2 in selection order, whichever copy
  // asks.
  const std::optional<TeamLease> a = office->Take();
  const std::optional<TeamLease> b = home->Take();
  const std::optional<TeamLease> c = office->Take();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->Position, 0);
  EXPECT_EQ(a->Job, Selection(3)[0]);
  EXPECT_FALSE(a->TakenOver);
  EXPECT_EQ(b->Position, 1);
  EXPECT_EQ(c->Position, 2);
  // All three jobs are leased and none has lapsed, so a fourth take gets nothing.
  EXPECT_FALSE(home->Take());

  TeamStatus status = office->Status();
  EXPECT_EQ(status.Pending, 0);
  ASSERT_EQ(status.Leased.size(), 3u);
  EXPECT_EQ(status.Leased[1].Holder, "home:/runs");
  // The clock has not moved, so the lease ends at 1'000'000 + 120 = 1'000'120.
  EXPECT_EQ(status.Leased[1].Until, now_ + kLease);

  office->Finish(0);
  home->Finish(1);
  // Position 2 is only leased, not finished; Complete reads the shared state, so either copy can
  // answer it.
  EXPECT_FALSE(office->Complete());
  office->Finish(2);
  EXPECT_TRUE(home->Complete());
  EXPECT_FALSE(office->Take());
  status = home->Status();
  EXPECT_EQ(status.Done, 3);
  EXPECT_THAT(status.Leased, IsEmpty());
}

TEST_F(TeamJobsTest, ALapsedLeaseIsTakenOverAndOnlyThePagesLeftUnfinishedAreFetchedAgain) {
  const auto dead = Copy("dead:/runs");
  const auto alive = Copy("alive:/runs");
  dead->Join(Selection(1));
  now_ += 1;
  alive->Join(Selection(1));
  ASSERT_TRUE(dead->Take());
  // Claim's second argument is the position of the job that reached the page; dead holds position
  // 0.
  EXPECT_EQ(dead->Claim("https://mirava.ru/org/1/", 0), PageClaim::Claimed);
  EXPECT_EQ(dead->Claim("https://mirava.ru/org/2/", 0), PageClaim::Claimed);
  dead->PageFinished("https://mirava.ru/org/1/", 1);

  // While the lease runs, and while the copy renews it, the job and its pages stay with it.
  now_ += kLease;
  EXPECT_FALSE(alive->Take());
  EXPECT_EQ(alive->Claim("https://mirava.ru/org/2/", 0), PageClaim::Held);
  // Renew returns the positions still held and pushes their end to 1'000'241, which the next move
  // of the clock reaches exactly.
  EXPECT_THAT(dead->Renew(), ElementsAre(0));
  now_ += kLease;
  EXPECT_FALSE(alive->Take());

  // Then it stops renewing.
  now_ += kLease + 1;
  const std::optional<TeamLease> taken = alive->Take();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->TakenOver);
  // A page finished before the takeover stays finished; page 2 was only claimed, so it passes to
  // the new holder, and page 3 is new.
  EXPECT_EQ(alive->Claim("https://mirava.ru/org/1/", 0), PageClaim::Finished);
  EXPECT_EQ(alive->Claim("https://mirava.ru/org/2/", 0), PageClaim::Claimed);
  EXPECT_EQ(alive->Claim("https://mirava.ru/org/3/", 0), PageClaim::Claimed);
  // The copy that comes back learns that its job is gone, and cannot take its pages back.
  EXPECT_THAT(dead->Renew(), IsEmpty());
  EXPECT_EQ(dead->Claim("https://mirava.ru/org/2/", 0), PageClaim::Held);

  // PageFinished's second argument is the page's row count, which Status sums per copy.
  alive->PageFinished("https://mirava.ru/org/2/", 1);
  alive->PageFinished("https://mirava.ru/org/3/", 0);
  const TeamStatus status = alive->Status();
  // Dead finished one page with one row; alive finished two, with 1 + 0 rows.
  ASSERT_EQ(status.Copies.size(), 2u);
  EXPECT_EQ(status.Copies[0].Place, "dead:/runs");
  EXPECT_EQ(status.Copies[0].Pages, 1);
  EXPECT_EQ(status.Copies[0].Rows, 1);
  EXPECT_EQ(status.Copies[1].Pages, 2);
  EXPECT_EQ(status.Copies[1].Rows, 1);
}

TEST_F(TeamJobsTest, APageTwoJobsReachIsClaimedByOneCopyOnly) {
  const auto office = Copy("office:/runs");
  const auto home = Copy("home:/runs");
  office->Join(Selection(2));
  home->Join(Selection(2));
  ASSERT_TRUE(office->Take());
  ASSERT_TRUE(home->Take());
  EXPECT_EQ(office->Claim("https://mirava.ru/org/7/", 0), PageClaim::Claimed);
  // Home reached the page through its own job at position 1, yet office claimed it first.
  EXPECT_EQ(home->Claim("https://mirava.ru/org/7/", 1), PageClaim::Held);
  // Asking again is no new claim, for either.
  EXPECT_EQ(office->Claim("https://mirava.ru/org/7/", 0), PageClaim::Claimed);
  office->PageFinished("https://mirava.ru/org/7/", 1);
  EXPECT_EQ(home->Claim("https://mirava.ru/org/7/", 1), PageClaim::Finished);
  EXPECT_EQ(office->Claim("https://mirava.ru/org/7/", 0), PageClaim::Finished);
}

// Copies taking at the same moment, each on a connection of its own: every job goes to exactly
// one of them.
TEST_F(TeamJobsTest, CopiesTakingAtOnceNeverGetOneJobTwice) {
  constexpr int kJobs = 40;
  constexpr int kCopies = 4;
  // Written once by a copy of its own, so the threads' joins below all meet an existing selection.
  Copy("first:/runs")->Join(Selection(kJobs));
  std::vector<std::vector<int>> taken(kCopies);
  std::vector<std::thread> copies;
  for (int copy = 0; copy < kCopies; ++copy) {
    copies.emplace_back([&, copy] {
      // Each thread makes its own copy, and with it its own connection, under a distinct place.
      const auto jobs = Copy("copy" + std::to_string(copy) + ":/runs");
      jobs->Join(Selection(kJobs));
      // The clock never moves, so no lease lapses, and the loop ends once every job has been taken
      // by some copy.
      while (const std::optional<TeamLease> lease = jobs->Take()) {
        taken[copy].push_back(lease->Position);
        jobs->Finish(lease->Position);
      }
    });
  }
  for (std::thread& copy : copies) {
    copy.join();
  }
  std::multiset<int> all;
  for (const std::vector<int>& positions : taken) {
    all.insert(positions.begin(), positions.end());
  }
  // Forty taken in all and forty distinct positions: each job went to exactly one copy, once.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kJobs));
  EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), static_cast<std::size_t>(kJobs));
  // A fresh copy on the first place reads completion from the base, not from state any thread
  // held.
  EXPECT_TRUE(Copy("first:/runs")->Complete());
}

TEST_F(TeamJobsTest, TheStatusOfATeamIsReadWithoutJoiningIt) {
  // An unknown or untouched team reads as an empty status rather than an error, and reading adds
  // no copy.
  EXPECT_EQ(ReadTeamStatus(under_.Location(), "неделя", clock_).Copies.size(), 0u);
  const auto office = Copy("office:/runs");
  office->Join(Selection(2));
  ASSERT_TRUE(office->Take());
  const TeamStatus status = ReadTeamStatus(under_.Location(), "неделя", clock_);
  // Two jobs with one leased leave one pending.
  EXPECT_EQ(status.Pending, 1);
  ASSERT_EQ(status.Leased.size(), 1u);
  EXPECT_EQ(status.Leased[0].Job.Category, "Рубрика 0");
  ASSERT_EQ(status.Copies.size(), 1u);
  EXPECT_EQ(status.Copies[0].Place, "office:/runs");
  // A team name never used reads as nothing pending.
  EXPECT_EQ(ReadTeamStatus(under_.Location(), "нет такой", clock_).Pending, 0);
}

}  // namespace
}  // namespace mirava::base
