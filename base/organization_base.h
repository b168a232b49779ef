#pragma once
// The organization base: every organization the runs have written, with its values and e-mail
// address as last seen, when and by which run it was first and last written, the addresses its
// page was reached from, and the runs themselves, so a repeat run can tell new organizations from
// known ones.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis/organization_row.h"
#include "analysis/result_row.h"

namespace mirava::base {

inline constexpr std::string_view kBaseFileName = "organizations.db";
// How long a write waits for another copy's write before it fails.
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

// Seconds since the epoch, from the caller's clock: the base reads none.
using EpochSeconds = std::int64_t;

struct BaseOptions {
  std::chrono::milliseconds BusyTimeout = kBusyTimeout;
};

struct Sighting {
  EpochSeconds FirstSeen = 0;
  EpochSeconds LastSeen = 0;
};

// A row with the address its page was queued under (empty: not known, as for a row read back
// from a results file), and its e-mail address: none when the run did not collect them, so the
// stored one stays; a value, empty when the organization's site showed none, replaces it.
using RecordedRow = analysis::RowRecord;

enum class RowOutcome : std::uint8_t {
  New,      // not in the base before
  Known,    // in the base with the same values (and e-mail address, when the row has one)
  Changed,  // in the base with other values, which the row's replaced
};

struct StoredOrganization {
  analysis::OrganizationRow Row;  // the values as last seen
  std::string Email;              // empty: none known
  EpochSeconds FirstSeen = 0;
  EpochSeconds LastSeen = 0;
  std::string FirstRun;  // results file names
  std::string LastRun;
};

// Runs are known by their results file's name ("data3.tab"); a continued run keeps it.
struct RunStart {
  std::string ResultsFile;
  std::string LogFile;
  std::string WorkbookFile;
  std::string Selection;  // the selected cities and categories, as the caller words them
  EpochSeconds Started = 0;
};

struct RunEnd {
  std::string ResultsFile;
  EpochSeconds Ended = 0;
  std::int64_t Rows = 0;
  std::int64_t New = 0;
  std::int64_t Known = 0;
  std::int64_t Refreshed = 0;
  std::string FieldCoverage;
};

// A run as recorded; the counts and the coverage mean something once it has ended.
struct StoredRun {
  std::string ResultsFile;
  std::string LogFile;
  std::string WorkbookFile;
  std::string Selection;
  std::optional<EpochSeconds> Started;  // none: only its end was recorded
  std::optional<EpochSeconds> Ended;    // none: running, or broken off
  std::int64_t Rows = 0;
  std::int64_t New = 0;
  std::int64_t Known = 0;
  std::int64_t Refreshed = 0;
  std::string FieldCoverage;
};

// What a run and an export ask of the base, whichever holds it: the output folder's SQLite file
// (FileOrganizationBase) or a team's PostgreSQL server (ServerOrganizationBase). One object is
// used by one thread at a time; every failure is a BaseError.
class OrganizationBase {
 public:
  virtual ~OrganizationBase() = default;

  // Records a batch of one run's rows, all or none. A row belongs to the organization known
  // under its link (as its own address or as one it was queued under); otherwise it is a new
  // organization whose identity is its link. A new organization gets `seen_at` and
  // `results_file` as its first and last sighting; a known one gets the row's values and
  // `seen_at` and `results_file` as its last, its first kept. A queued address other than the
  // organization's own is kept as one it is known under, pointing at the organization that
  // address led to last. One outcome per row, in order (a second row of one organization in a
  // batch finds it known).
  virtual std::vector<RowOutcome> RecordRows(std::string_view results_file,
                                             std::span<const RecordedRow> rows,
                                             EpochSeconds seen_at) = 0;
  // The same for rows without e-mail addresses whose pages were queued under their own links.
  std::vector<RowOutcome> RecordRows(std::string_view results_file,
                                     std::span<const analysis::OrganizationRow> rows,
                                     EpochSeconds seen_at);

  // When the organization at `url` (letter case ignored) was first and last written; none if
  // never. An organization's own address goes before an address another was queued under.
  virtual std::optional<Sighting> Find(std::string_view url) = 0;
  // The e-mail address of the organization Find would give, empty when none is known; none if
  // the base does not know the organization.
  virtual std::optional<std::string> FindEmail(std::string_view url) = 0;

  // The identities (case-folded links) of the organizations `results_file` was the first run to
  // write.
  virtual std::unordered_set<std::string> FirstWrittenBy(std::string_view results_file) = 0;

  // How many organizations the base holds.
  virtual std::int64_t OrganizationCount() = 0;

  // A run recorded again (continued) keeps its first start and takes the new names.
  virtual void RecordRunStart(const RunStart& start) = 0;
  // A run whose start was never recorded (begun before the base was) gets its end all the same.
  virtual void RecordRunEnd(const RunEnd& end) = 0;
  // In the order they were first recorded.
  virtual std::vector<StoredRun> Runs() = 0;

  // Every organization, or those first seen at or after `since`: earliest first seen first,
  // organizations of one time in the order they entered the base. `visit` must not use the base.
  virtual void ListOrganizations(std::optional<EpochSeconds> since,
                                 const std::function<void(const StoredOrganization&)>& visit) = 0;
  // Whether one of the organizations ListOrganizations(since) gives has an e-mail address.
  virtual bool AnyEmail(std::optional<EpochSeconds> since) = 0;
};

}  // namespace mirava::base
