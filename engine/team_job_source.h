#pragma once
// A selection shared by a team's copies. The city × category jobs come from the team's server one
// at a time (base::TeamJobs); the pages of the job this copy holds go through its own queue
// (LocalJobSource: the journal, the "only new" decisions, the category lines). An organization
// page queued with a category line is claimed on the server before it is fetched, so that a
// company listed under two categories is fetched by one copy only; one that another copy has
// fetched or is fetching is passed over. A job is finished once its queue is empty and its every
// page read; then the next is taken. While other copies hold the last jobs this copy waits,
// asking every few seconds, and takes over a job whose lease lapses: it ends when every job of
// the team is done. Coordinator thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/team_jobs.h"
#include "engine/local_job_source.h"
#include "platform/clock.h"

namespace mirava::engine {

// The selection's jobs in the lists' order, as a team writes them; placeholders left out.
std::vector<base::TeamJob> TeamJobsOf(const RunRequest& request);

class TeamJobSource final : public IJobSource {
 public:
  // `team` and `clock` outlive the source; `lease_seconds` is the team's lease, renewed at a
  // third of it.
  TeamJobSource(const RunRequest& request, RunFiles& files, base::TeamJobs& team,
                platform::IClock& clock, int lease_seconds);

  // Joins the team (writing its jobs when it is new) and takes the first job.
  bool Begin() override;
  int PassOverKnown() override;
  std::optional<std::string> Next() override;
  void GiveBack(std::string address) override;
  bool Offer(const std::string& address) override;
  bool Empty() override;
  int Known() const override { return local_.Known(); }
  analysis::CategoryByUrl& Categories() override { return local_.Categories(); }
  bool KnownOrganization(const analysis::RowRecord& row) override;
  void PageDone(const std::string& address) override;

 private:
  // Renews the lease when due; finishes the held job once all its pages are read and takes the
  // next one (asking at most every few seconds while other copies hold the rest).
  void KeepJobs();
  bool JobFinished();

  LocalJobSource local_;
  bool skipped_ = false;
  base::TeamJobs& team_;
  platform::IClock& clock_;
  std::uint32_t renew_every_ms_;
  std::optional<base::TeamLease> lease_;
  bool complete_ = false;
  std::uint32_t renewed_at_ = 0;
  std::optional<std::uint32_t> asked_at_;  // the last Take that found nothing
  // Addresses given out and not read yet.
  std::unordered_set<std::string> out_;
  // Claimed organization pages given out, with the rows they wrote so far.
  std::unordered_map<std::string, int> claimed_;
  // Pages passed over since PassOverKnown last counted them.
  int passed_ = 0;
};

}  // namespace mirava::engine
