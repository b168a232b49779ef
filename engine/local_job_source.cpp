#include "engine/local_job_source.h"

#include <utility>

namespace mirava::engine {

LocalJobSource::LocalJobSource(const RunRequest& request, RunFiles& files)
    : request_(request), files_(files) {}

RunBase* LocalJobSource::UsableBase() {
  RunBase* base = files_.Base();
  return request_.OnlyNew && base != nullptr && base->Available() ? base : nullptr;
}

bool LocalJobSource::Begin() {
  bool skipped = false;
  for (const auto& city : request_.Cities) {
    for (const auto& category : request_.Categories) {
      // A placeholder item carries no address piece, so the pair names no page.
      if (!city || !category) {
        skipped = true;
        continue;
      }
      std::string address = *city + *category;
      VisitedList.Add(address);
      // Queued even when seen: two pairs that give one address are fetched twice.
      WorkQueue.push_back(std::move(address));
      if (request_.CheckOnly) {
        break;  // a check reads the first job only
      }
    }
    if (request_.CheckOnly && !WorkQueue.empty()) {
      break;
    }
  }
  known_ = static_cast<int>(VisitedList.Count());
  files_.Recorder().Begin(request_, WorkQueue);
  return skipped;
}

void LocalJobSource::BeginWithoutJobs() {
  files_.Recorder().Begin(request_, WorkQueue);
}

RunRecorder::Restored LocalJobSource::Restore(RunToContinue run, const RunRequest& request) {
  const RunRecorder::Restored restored =
      files_.Recorder().Restore(std::move(run), request, WorkQueue, VisitedList, CategoryByUrl);
  known_ = static_cast<int>(VisitedList.Count());
  return restored;
}

bool LocalJobSource::LeftAlone(const std::string& address) {
  RunBase* base = UsableBase();
  if (base == nullptr) {
    return false;
  }
  // Every address is asked, not only those a listing gave a category line: a hub page's link to
  // an organization the base knows is passed over all the same.
  switch (base->Decide(address)) {
    case RunBase::Decision::Skip:
      base->CountSkipped();
      return true;
    case RunBase::Decision::Refresh:
      refreshing_.insert(address);
      return false;
    case RunBase::Decision::Fetch:
      break;
  }
  return false;
}

int LocalJobSource::PassOverKnown() {
  int passed = 0;
  while (!WorkQueue.empty() && LeftAlone(WorkQueue.front())) {
    WorkQueue.pop_front();
    ++passed;
  }
  return passed;
}

std::optional<std::string> LocalJobSource::Next() {
  QueueCheckedOrganizations();
  if (WorkQueue.empty()) {
    return std::nullopt;
  }
  std::string address = std::move(WorkQueue.front());
  WorkQueue.pop_front();
  return address;
}

void LocalJobSource::GiveBack(std::string address) {
  WorkQueue.push_front(std::move(address));
}

bool LocalJobSource::Offer(const std::string& address) {
  if (!VisitedList.Add(address)) {
    return false;
  }
  if (request_.CheckOnly) {
    check_candidates_.push_back(address);
    return true;
  }
  WorkQueue.push_back(address);
  files_.Recorder().Queued(address);
  ++known_;
  return true;
}

bool LocalJobSource::Empty() {
  QueueCheckedOrganizations();
  return WorkQueue.empty();
}

bool LocalJobSource::KnownOrganization(const analysis::RowRecord& row) {
  if (refreshing_.contains(row.QueuedAddress)) {
    return true;
  }
  RunBase* base = UsableBase();
  // Reached under an address the base did not know: its link may still be a known one's.
  return base != nullptr &&
         base->Decide(row.Row[analysis::kLinkColumn]) != RunBase::Decision::Fetch;
}

void LocalJobSource::QueueCheckedOrganizations() {
  // Chosen once the listing page has been read whole, when its cards have their category lines.
  for (std::string& address : check_candidates_) {
    if (check_queued_ >= kCheckedOrganizations) {
      break;
    }
    if (CategoryByUrl.Contains(address)) {
      WorkQueue.push_back(std::move(address));
      ++check_queued_;
      ++known_;
    }
  }
  check_candidates_.clear();
}

}  // namespace mirava::engine
