/*
 * Turns the coordinator's events into journal records and decides when the journal, the results
 * file and the syncs added with SyncAlso are made durable. Begin writes a new run's opening
 * records, and Restore rebuilds a continued run's queue and visited list from what the journal and
 * results file hold. Each event that writes records commits them at once and marks the files
 * dirty. SyncIfDue syncs only when dirty, and at most once per kJournalSyncMs unless forced. Close
 * commits, forces a last sync and closes the journal, once.
 */
#include "engine/run_recorder.h"

#include <algorithm>
#include <utility>

#include "output/results_file_check.h"

namespace mirava::engine {

RunRecorder::RunRecorder(std::unique_ptr<platform::IByteSink> journal,
                         std::shared_ptr<platform::IClock> clock)
    : journal_(std::move(journal)), clock_(std::move(clock)), last_sync_(clock_->TickCount()) {}

void RunRecorder::Begin(const RunRequest& request, const std::deque<std::string>& jobs) {
  journal_.Header();
  journal_.Selection(request.Cities, request.Categories);
  RecordSettings(request);
  for (const std::string& job : jobs) {
    // Jobs are queued with an empty category, which the reader turns into a null Category.
    journal_.Queued(job, {});
  }
  journal_.Commit();
  dirty_ = true;
}

RunRecorder::Restored RunRecorder::Restore(RunToContinue run, const RunRequest& request,
                                           std::deque<std::string>& queue, VisitedList& visited,
                                           analysis::CategoryByUrl& category_by_url) {
  Restored restored;
  RecordSettings(request);
  restored.Rows = run.Results.Rows;
  std::string key;
  // With no rows in the results file, the key lookup is skipped for every page.
  const bool rows_written = !run.Results.RowKeys.empty();
  visited.Reserve(run.Journal.Pages.size());
  // Room for the pages not marked done. Some of them may still turn out finished through their
  // rows.
  category_by_url.Reserve(static_cast<std::size_t>(
      std::count_if(run.Journal.Pages.begin(), run.Journal.Pages.end(),
                    [](const QueuedPage& page) { return page.State != PageState::Done; })));
  for (QueuedPage& page : run.Journal.Pages) {
    visited.Add(page.Address);
    bool finished = page.State == PageState::Done;
    if (!finished && rows_written) {
      // The key is the address in double quotes, the form the results file's row keys are compared
      // in here.
      key.assign("\"").append(page.Address).append("\"");
      finished = run.Results.RowKeys.contains(key);
    }
    if (finished) {
      if (page.State != PageState::Done) {
        // Its row made it to the file before the interruption, its record did not.
        journal_.Finished(page.Address, true);
      }
      ++restored.Finished;
      continue;
    }
    // Only a page still to fetch looks its category line up; a finished page's address is in
    // the visited list, so it is never queued (or looked up) again.
    if (page.Category) {
      category_by_url.Add(page.Address, page.Category);
    }
    // run is taken by value, so the address is moved out of its journal contents, not copied.
    queue.push_back(std::move(page.Address));
  }
  journal_.Commit();
  // Kept for RowWrittenBefore, so rows the results file already has are not written again.
  earlier_rows_ = std::move(run.Results.RowKeys);
  return restored;
}

// Keyed by the worker's pointer. A second start by the same worker replaces its earlier address.
void RunRecorder::WorkerStarted(const void* worker, const std::string& address) {
  worker_addresses_[worker] = address;
}

void RunRecorder::Queued(const std::string& address) {
  queued_by_page_.push_back(address);
}

void RunRecorder::RecordQueuedByPage(const analysis::CategoryByUrl& category_by_url) {
  // The readers add an address's category line right after queueing it, so it is known now.
  for (const std::string& address : queued_by_page_) {
    journal_.Queued(address, category_by_url.Lookup(address));
  }
  queued_by_page_.clear();
}

void RunRecorder::PageFinished(const void* worker, bool fetched,
                               const analysis::CategoryByUrl& category_by_url) {
  RecordQueuedByPage(category_by_url);
  const auto found = worker_addresses_.find(worker);
  // A worker with no recorded address gets no finished record, but the addresses its page queued
  // are still written and committed.
  if (found != worker_addresses_.end()) {
    journal_.Finished(found->second, fetched);
    worker_addresses_.erase(found);
  }
  journal_.Commit();
  dirty_ = true;
}

void RunRecorder::PageFinishedLater(const void* worker,
                                    const analysis::CategoryByUrl& category_by_url) {
  RecordQueuedByPage(category_by_url);
  // The page's finished record is left to RowDelivered.
  worker_addresses_.erase(worker);
  journal_.Commit();
  dirty_ = true;
}

void RunRecorder::RowDelivered(const std::string& address) {
  journal_.Finished(address, true);
  journal_.Commit();
  dirty_ = true;
}

std::string RunRecorder::QueuedAddressOf(const void* worker) const {
  const auto found = worker_addresses_.find(worker);
  return found == worker_addresses_.end() ? std::string() : found->second;
}

void RunRecorder::RecordSettings(const RunRequest& request) {
  journal_.Settings(RecordedSettings{request.ThreadsLimit, request.IntervalSec, request.UseProxy,
                                     request.OnlyNew, request.RefreshDays, request.CollectEmails});
}

void RunRecorder::RunComplete() {
  journal_.Complete();
  journal_.Commit();
  dirty_ = true;
}

bool RunRecorder::RowWrittenBefore(const analysis::RowRecord& row) const {
  // The emptiness test avoids building a row key when nothing came from an earlier run.
  return !earlier_rows_.empty() && earlier_rows_.contains(analysis::RowKey(row));
}

void RunRecorder::SyncIfDue(output::ResultsWriter* results, bool now) {
  if (!dirty_ || closed_) {
    return;
  }
  const std::uint32_t tick = clock_->TickCount();
  // For example, last_sync_ 5000 and tick 5600 give 600, under 1000, so nothing is synced unless
  // now is set.
  if (!now && platform::TickDiff(tick, last_sync_) < kJournalSyncMs) {
    return;
  }
  if (results) {
    results->Sync();
  }
  for (const std::function<void()>& sync : also_sync_) {
    sync();
  }
  journal_.Sync();
  // dirty_ is cleared only after every sync has returned.
  last_sync_ = tick;
  dirty_ = false;
}

void RunRecorder::Close(output::ResultsWriter* results) {
  if (closed_) {
    return;
  }
  journal_.Commit();
  // Marked dirty so the forced sync runs even when everything was durable already. closed_ is set
  // only afterwards, because SyncIfDue returns at once when closed.
  dirty_ = true;
  SyncIfDue(results, true);
  closed_ = true;
  journal_.Close();
}

}  // namespace mirava::engine
