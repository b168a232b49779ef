// A build without the PostgreSQL client library (the Windows build, for now): a server address is
// refused with a reason the operator can act on, before anything starts.
#include "base/server_base.h"

#include "base/base_error.h"
#include "base/team_jobs.h"

namespace mirava::base {

// Both schemes count; a "key=value" string such as "host=h dbname=d" is not taken for a server
// here.
bool IsServerAddress(std::string_view address) {
  return address.starts_with("postgresql://") || address.starts_with("postgres://");
}

std::string ServerName(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) {
    return "postgresql://?";
  }
  std::string_view rest = address.substr(scheme + 3);
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest = rest.substr(at + 1);
  }
  return "postgresql://" + std::string(rest.substr(0, rest.find('?')));
}

bool HasPassword(std::string_view address) {
  const std::size_t scheme = address.find("://");
  const std::size_t at = address.rfind('@');
  const bool in_user =
      scheme != std::string_view::npos && at != std::string_view::npos &&
      address.substr(scheme + 3, at - scheme - 3).find(':') != std::string_view::npos;
  return in_user || address.find("password=") != std::string_view::npos;
}

struct ServerOrganizationBase::State {};

// Always throws, naming the server through ServerName so that no password reaches the message.
ServerOrganizationBase::ServerOrganizationBase(std::string_view address, std::string /*place*/,
                                               int /*connect_seconds*/) {
  throw BaseError(BaseProblem::Failed, ServerName(address),
                  "эта сборка для Windows пока не работает с сервером PostgreSQL; укажите пустую "
                  "базу (файл папки)");
}

// Defined here, where State is complete, as std::unique_ptr<State> needs for its deleter.
ServerOrganizationBase::~ServerOrganizationBase() = default;

// Never reached: no object is ever made.
std::vector<RowOutcome> ServerOrganizationBase::RecordRows(std::string_view,
                                                           std::span<const RecordedRow>,
                                                           EpochSeconds) {
  return {};
}
std::optional<Sighting> ServerOrganizationBase::Find(std::string_view) {
  return std::nullopt;
}
std::optional<std::string> ServerOrganizationBase::FindEmail(std::string_view) {
  return std::nullopt;
}
std::unordered_set<std::string> ServerOrganizationBase::FirstWrittenBy(std::string_view) {
  return {};
}
std::int64_t ServerOrganizationBase::OrganizationCount() {
  return 0;
}
void ServerOrganizationBase::RecordRunStart(const RunStart&) {}
void ServerOrganizationBase::RecordRunEnd(const RunEnd&) {}
std::vector<StoredRun> ServerOrganizationBase::Runs() {
  return {};
}
void ServerOrganizationBase::ListOrganizations(
    std::optional<EpochSeconds>, const std::function<void(const StoredOrganization&)>&) {}
bool ServerOrganizationBase::AnyEmail(std::optional<EpochSeconds>) {
  return false;
}

struct TeamJobs::State {};

// Throws like the base's constructor: team jobs live on the server as well, so a team run cannot
// start in this build.
TeamJobs::TeamJobs(std::string_view address, std::string /*team*/, std::string /*place*/,
                   int /*lease_seconds*/, Clock /*clock*/, int /*connect_seconds*/) {
  throw BaseError(BaseProblem::Failed, ServerName(address),
                  "эта сборка для Windows пока не работает с сервером PostgreSQL; общее задание "
                  "невозможно");
}

TeamJobs::~TeamJobs() = default;

// Never reached: no object is ever made.
void TeamJobs::Join(const std::vector<TeamJob>&) {}
void TeamJobs::CheckSelection(const std::vector<TeamJob>&) {}
std::optional<TeamLease> TeamJobs::Take() {
  return std::nullopt;
}
std::vector<int> TeamJobs::Renew() {
  return {};
}
void TeamJobs::Finish(int) {}
PageClaim TeamJobs::Claim(std::string_view, int) {
  return PageClaim::Held;
}
void TeamJobs::PageFinished(std::string_view, int) {}
bool TeamJobs::Complete() {
  return true;
}
TeamStatus TeamJobs::Status() {
  return {};
}

// Reading a team's status needs the server too, so it throws instead of returning a status.
TeamStatus ReadTeamStatus(std::string_view address, const std::string&, const TeamJobs::Clock&,
                          int) {
  throw BaseError(BaseProblem::Failed, ServerName(address),
                  "эта сборка для Windows пока не работает с сервером PostgreSQL");
}

}  // namespace mirava::base
