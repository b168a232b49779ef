#pragma once
// The organization base of an output folder: an SQLite file (organizations.db) that two copies
// of the program may use at once.
#include <memory>
#include <string>

#include "base/organization_base.h"

namespace mirava::base {

class FileOrganizationBase final : public OrganizationBase {
 public:
  // Opens the base at `path` (UTF-8), creating it when missing or empty, and brings an older
  // one up to date. A file that is not a sound database is refused (Damaged) before anything
  // is written into it; so are a newer base (TooNew) and another program's database (Foreign).
  explicit FileOrganizationBase(const std::string& path, const BaseOptions& options = {});
  ~FileOrganizationBase() override;
  FileOrganizationBase(const FileOrganizationBase&) = delete;
  FileOrganizationBase& operator=(const FileOrganizationBase&) = delete;

  using OrganizationBase::RecordRows;
  std::vector<RowOutcome> RecordRows(std::string_view results_file,
                                     std::span<const RecordedRow> rows,
                                     EpochSeconds seen_at) override;
  std::optional<Sighting> Find(std::string_view url) override;
  std::optional<std::string> FindEmail(std::string_view url) override;
  std::unordered_set<std::string> FirstWrittenBy(std::string_view results_file) override;
  std::int64_t OrganizationCount() override;
  void RecordRunStart(const RunStart& start) override;
  void RecordRunEnd(const RunEnd& end) override;
  std::vector<StoredRun> Runs() override;
  void ListOrganizations(std::optional<EpochSeconds> since,
                         const std::function<void(const StoredOrganization&)>& visit) override;
  bool AnyEmail(std::optional<EpochSeconds> since) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mirava::base
