#pragma once
// The organization base of a team: the same tables on a PostgreSQL server that several copies of
// the program, on one machine or many, use at once. Each copy names itself by a place (its machine
// and output folder), so that its runs, named by their results files as in a folder's base, are
// told from another copy's runs of the same name.
#include <memory>
#include <string>
#include <string_view>

#include "base/organization_base.h"

namespace mirava::base {

// Whether a Base setting names a server ("postgresql://…" or "postgres://…") rather than the
// folder's file.
bool IsServerAddress(std::string_view address);

// "postgresql://host:port/database" of a server address, without its user, password and
// options: how messages and logs name the server. An address that cannot be read is named as
// "postgresql://?".
std::string ServerName(std::string_view address);

// Whether the address carries a password ("postgresql://user:password@…" or "?password=…"):
// such an address is used, never stored (a schedule, settings.ini).
bool HasPassword(std::string_view address);

// How long a copy waits for the server to answer a connection.
inline constexpr int kServerConnectSeconds = 10;

class ServerOrganizationBase final : public OrganizationBase {
 public:
  // Connects to the server at `address` and brings its base up to date, creating it in an empty
  // database. A database that holds other tables (Foreign) or a newer base (TooNew) is refused
  // before anything is written; so is a server that cannot be reached (Unreachable) or that
  // refuses the user (Refused).
  ServerOrganizationBase(std::string_view address, std::string place,
                         int connect_seconds = kServerConnectSeconds);
  ~ServerOrganizationBase() override;
  ServerOrganizationBase(const ServerOrganizationBase&) = delete;
  ServerOrganizationBase& operator=(const ServerOrganizationBase&) = delete;

  using OrganizationBase::RecordRows;
  std::vector<RowOutcome> RecordRows(std::string_view results_file,
                                     std::span<const RecordedRow> rows,
                                     EpochSeconds seen_at) override;
  std::optional<Sighting> Find(std::string_view url) override;
  std::optional<std::string> FindEmail(std::string_view url) override;
  // This place's run only.
  std::unordered_set<std::string> FirstWrittenBy(std::string_view results_file) override;
  std::int64_t OrganizationCount() override;
  void RecordRunStart(const RunStart& start) override;
  void RecordRunEnd(const RunEnd& end) override;
  // This place's runs only.
  std::vector<StoredRun> Runs() override;
  void ListOrganizations(std::optional<EpochSeconds> since,
                         const std::function<void(const StoredOrganization&)>& visit) override;
  bool AnyEmail(std::optional<EpochSeconds> since) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mirava::base
