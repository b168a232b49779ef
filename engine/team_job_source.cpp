#include "engine/team_job_source.h"

#include <algorithm>
#include <utility>

namespace mirava::engine {

namespace {

// How often a copy with nothing to take asks the team again.
constexpr std::uint32_t kTeamAskMs = 5000;

// Addresses are compared without regard to letter case, as the run's own list compares them.
std::string PageKey(std::string address) {
  std::transform(address.begin(), address.end(), address.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return address;
}

}  // namespace

std::vector<base::TeamJob> TeamJobsOf(const RunRequest& request) {
  std::vector<base::TeamJob> jobs;
  for (const auto& city : request.Cities) {
    for (const auto& category : request.Categories) {
      if (city && category) {
        jobs.push_back({*city + *category, *city, *category});
      }
    }
  }
  return jobs;
}

TeamJobSource::TeamJobSource(const RunRequest& request, RunFiles& files, base::TeamJobs& team,
                             platform::IClock& clock, int lease_seconds)
    : local_(request, files),
      team_(team),
      clock_(clock),
      renew_every_ms_(static_cast<std::uint32_t>(std::max(1, lease_seconds)) * 1000 / 3) {
  const std::vector<base::TeamJob> jobs = TeamJobsOf(request);
  // A placeholder item forms no job.
  skipped_ = jobs.size() < request.Cities.size() * request.Categories.size();
  team_.Join(jobs);
}

bool TeamJobSource::Begin() {
  local_.BeginWithoutJobs();
  renewed_at_ = clock_.TickCount();
  KeepJobs();
  return skipped_;
}

bool TeamJobSource::JobFinished() {
  return lease_ && out_.empty() && local_.Empty();
}

void TeamJobSource::KeepJobs() {
  const std::uint32_t now = clock_.TickCount();
  if (lease_ && platform::TickDiff(now, renewed_at_) >= renew_every_ms_) {
    // A job missing from the answer was taken over after its lease lapsed: its pages go on
    // here all the same, and their claims decide which copy fetches each.
    team_.Renew();
    renewed_at_ = now;
  }
  if (JobFinished()) {
    team_.Finish(lease_->Position);
    lease_.reset();
  }
  if (lease_ || complete_) {
    return;
  }
  if (asked_at_ && platform::TickDiff(now, *asked_at_) < kTeamAskMs) {
    return;
  }
  lease_ = team_.Take();
  if (!lease_) {
    asked_at_ = now;
    complete_ = team_.Complete();
    return;
  }
  asked_at_.reset();
  renewed_at_ = now;
  local_.Offer(lease_->Job.Address);
}

int TeamJobSource::PassOverKnown() {
  const int passed = local_.PassOverKnown() + passed_;
  passed_ = 0;
  return passed;
}

std::optional<std::string> TeamJobSource::Next() {
  KeepJobs();
  while (std::optional<std::string> address = local_.Next()) {
    if (local_.Categories().Contains(*address)) {
      const base::PageClaim claim = team_.Claim(PageKey(*address), lease_ ? lease_->Position : 0);
      if (claim != base::PageClaim::Claimed) {
        // Another copy fetches it, or has: it counts as done here.
        local_.PageDone(*address);
        ++passed_;
        continue;
      }
      claimed_.emplace(*address, 0);
    }
    out_.insert(*address);
    return address;
  }
  return std::nullopt;
}

void TeamJobSource::GiveBack(std::string address) {
  out_.erase(address);
  local_.GiveBack(std::move(address));
}

bool TeamJobSource::Offer(const std::string& address) {
  return local_.Offer(address);
}

bool TeamJobSource::Empty() {
  KeepJobs();
  return complete_ && !lease_ && local_.Empty() && out_.empty();
}

bool TeamJobSource::KnownOrganization(const analysis::RowRecord& row) {
  const bool known = local_.KnownOrganization(row);
  if (!known) {
    if (auto claimed = claimed_.find(row.QueuedAddress); claimed != claimed_.end()) {
      ++claimed->second;
    }
  }
  return known;
}

void TeamJobSource::PageDone(const std::string& address) {
  local_.PageDone(address);
  out_.erase(address);
  if (auto claimed = claimed_.find(address); claimed != claimed_.end()) {
    team_.PageFinished(PageKey(address), claimed->second);
    claimed_.erase(claimed);
  }
}

}  // namespace mirava::engine
