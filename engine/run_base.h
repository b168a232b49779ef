#pragma once
// The run's side of its organization base (the folder's file, or a team's server): rows
// recorded in the journal's batches, the organizations a run that takes only new ones leaves
// alone, and the run's counts. A base that cannot be used never costs the run: its first failure
// is kept for the log, and from then on the run goes on without it. A team's server that is lost
// on the way is asked again with a growing pause (up to a minute) while its rows wait in memory;
// once it is back they are recorded. Coordinator thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis/organization_row.h"
#include "analysis/result_row.h"
#include "base/organization_base.h"

namespace mirava::engine {

// Seconds since the epoch, for when organizations are first and last seen.
using WallClock = std::function<base::EpochSeconds()>;

// How a copy is known to a team's server: its machine and its output folder.
std::string BasePlace(const std::string& folder);

class RunBase {
 public:
  struct Counts {
    long long New = 0;        // rows of organizations the base did not know
    long long Known = 0;      // rows of organizations it knew
    long long Skipped = 0;    // known organizations whose pages were not fetched
    long long Refreshed = 0;  // known organizations fetched again to bring their values up to date
  };

  // Opens `folder`'s base, or the server's at `base_address` when it is not empty, for the run
  // whose results file is `results_file`. `refresh_days`: a known organization last seen more
  // than this many days ago is fetched again; 0 never.
  RunBase(const std::string& folder, std::string_view base_address, std::string results_file,
          WallClock now, int refresh_days);
  ~RunBase();
  RunBase(const RunBase&) = delete;
  RunBase& operator=(const RunBase&) = delete;

  // The failure to tell the operator, once: the base could not be opened or stopped working.
  std::optional<std::string> TakeFailure();
  // A line for the log alone: a lost server is back, or never came back.
  std::optional<std::string> TakeNotice();
  bool Available() const { return base_ != nullptr; }

  enum class Decision {
    Fetch,    // not known: a new organization
    Skip,     // known and seen recently enough
    Refresh,  // known, but last seen more than refresh_days ago
  };
  // For a run that takes only new organizations: what to do with the organization page queued
  // as `address`. Fetch when the base is unavailable.
  Decision Decide(std::string_view address);
  void CountSkipped() { ++counts_.Skipped; }

  // A row written to the results file.
  void RowWritten(analysis::RowRecord row);
  // The values of a known organization fetched again, kept in the base only.
  void RowRefreshed(analysis::RowRecord row);
  // The rows of an interrupted run's results file, so that none the file kept is missing from
  // the base after a crash; recorded at once.
  void RecordEarlierRows(const std::vector<base::RecordedRow>& rows);
  // Records the rows collected since the last call in one transaction; a lost server is asked
  // again first when its pause is over, or at once for the `last` time (the run's end), after
  // which rows it still could not take are given up with a notice.
  void Flush(bool last = false);

  // The run's own results file and the time are filled in here.
  void RecordStart(base::RunStart start);
  void RecordEnd(base::RunEnd end);

  // The identities (folded links) of the organizations this run wrote first; none when the base
  // is unavailable.
  std::optional<std::unordered_set<std::string>> FirstWrittenByThisRun();

  const Counts& counts() const { return counts_; }

 private:
  struct Pending {
    base::RecordedRow Row;
    bool Refreshed = false;
  };

  // Runs `step` against the base; a failure gives the base up for the rest of the run, unless
  // it is a team's server that went away: that one is asked again later.
  template <typename Step>
  void Use(Step&& step);
  // Connects to the lost server again when its pause is over (`now_or_never`: at once).
  void Reconnect(bool now_or_never);

  std::string folder_;
  std::string address_;
  std::string results_file_;
  bool on_server_;
  bool lost_ = false;  // the server went away; rows wait in pending_
  base::EpochSeconds retry_at_ = 0;
  base::EpochSeconds pause_ = 0;
  std::optional<std::string> notice_;
  WallClock now_;
  int refresh_days_;
  std::unique_ptr<base::OrganizationBase> base_;
  std::optional<std::string> failure_;
  std::vector<Pending> pending_;
  Counts counts_;
};

// Why the team's server at `address` cannot be the base of a run or an export in `folder`, in
// Russian; none when it can, or when `address` is empty (the folder's file, whose failures cost a
// run nothing). Connects, and creates the base in an empty database.
std::optional<std::string> ServerBaseProblem(const std::string& folder, std::string_view address);

// "База организаций: новых 3, известных 44, пропущено известных 0, обновлено 0".
std::string RunBaseSummaryText(const RunBase::Counts& counts);
inline constexpr std::string_view kBaseSummaryPrefix = "База организаций: ";
// The line that names a team's server at the start of a run (never its user or password).
inline constexpr std::string_view kServerBasePrefix = "Общая база организаций: ";

}  // namespace mirava::engine
