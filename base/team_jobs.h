#pragma once
// A team's shared selection on its PostgreSQL server: the city × category jobs that several copies
// of the program split between them. A copy takes one job at a time with a lease, which it renews
// while it works and which lapses when it stops renewing (it died, or lost the server), so that
// another copy takes the job over. An organization page that two jobs reach is claimed by one copy
// before it is fetched; a claim of a copy that is no longer seen lapses with its leases.
//
// Time is the server's: every copy counts leases on one clock, whatever its own clock says. Tests
// give a clock of their own. Used from one thread; each TeamJobs has its own connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/organization_base.h"

namespace mirava::base {

struct TeamJob {
  std::string Address;  // the job's first listing page
  std::string City;
  std::string Category;
  bool operator==(const TeamJob&) const = default;
};

// A job taken: its place in the selection (the crawl order), and whether another copy had it
// before (its finished pages are not fetched again).
struct TeamLease {
  int Position = 0;
  TeamJob Job;
  bool TakenOver = false;
};

enum class PageClaim {
  Claimed,   // this copy fetches it
  Finished,  // a copy has fetched it already
  Held,      // a copy that is still seen is fetching it
};

struct TeamCopy {
  std::string Place;
  EpochSeconds LastSeen = 0;
  std::int64_t Pages = 0;  // organization pages it fetched
  std::int64_t Rows = 0;   // rows it wrote
};

struct TeamHeldJob {
  int Position = 0;
  TeamJob Job;
  std::string Holder;
  EpochSeconds Until = 0;
};

struct TeamStatus {
  int Pending = 0;  // not taken, or their lease lapsed
  std::vector<TeamHeldJob> Leased;
  int Done = 0;
  std::vector<TeamCopy> Copies;  // every copy that ever joined, in the order they joined
  EpochSeconds Now = 0;          // the server's time of this status
};

class TeamJobs {
 public:
  using Clock = std::function<EpochSeconds()>;

  // Connects to the server at `address` (whose organization base must already be open: the team's
  // tables live beside it) as the copy at `place`. Throws BaseError as the organization base does.
  TeamJobs(std::string_view address, std::string team, std::string place, int lease_seconds,
           Clock clock = {}, int connect_seconds = 10);
  ~TeamJobs();
  TeamJobs(const TeamJobs&) = delete;
  TeamJobs& operator=(const TeamJobs&) = delete;

  // Writes the selection's jobs when the team is new. A team that exists with other jobs is
  // refused (BaseProblem::OtherSelection) without a write: two selections under one name would
  // leave each copy's jobs half done.
  void Join(const std::vector<TeamJob>& jobs);
  // Join's refusal without its write: for a front end's check before a run starts.
  void CheckSelection(const std::vector<TeamJob>& jobs);
  // The first job in the selection's order that no copy holds; none when every job is done or
  // held.
  std::optional<TeamLease> Take();
  // Extends the leases of this copy's jobs and says the copy is still there. Returns the
  // positions of the jobs it still holds: one missing was taken over after its lease lapsed.
  std::vector<int> Renew();
  // The job's every page is finished.
  void Finish(int position);
  // Claims an organization page (its address as the run compares addresses) for this copy, under
  // the job that reached it.
  PageClaim Claim(std::string_view page, int position);
  // A claimed page is fetched and read, with the rows it gave.
  void PageFinished(std::string_view page, int rows);
  // Every job is done.
  bool Complete();

  TeamStatus Status();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The status of a team without joining it (mirava-cli --team-status); on the server's clock
// unless given one.
TeamStatus ReadTeamStatus(std::string_view address, const std::string& team,
                          const TeamJobs::Clock& clock = {}, int connect_seconds = 10);

}  // namespace mirava::base
