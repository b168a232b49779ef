#pragma once
// The run's own job source: its queue of addresses (WorkQueue), every address it has queued
// (VisitedList) and the category lines of organization pages (CategoryByUrl), recorded in the
// run's journal as they change, so a continued run gets them back. Under "only new" it asks the
// folder's base about every address before it is fetched and about every row's organization
// after. A check takes the first job and then a few of the organizations its listing offered.
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "analysis/category_by_url.h"
#include "engine/job_source.h"
#include "engine/run_base.h"
#include "engine/run_continuation.h"
#include "engine/run_events.h"
#include "engine/run_files.h"
#include "engine/run_recorder.h"
#include "engine/visited_list.h"

namespace mirava::engine {

class LocalJobSource final : public IJobSource {
 public:
  // `files` gives the journal and the folder's base (none for a check); it outlives the source.
  LocalJobSource(const RunRequest& request, RunFiles& files);

  // A new run: the selection's city × category jobs in the lists' order, recorded in the journal.
  bool Begin() override;
  // A new run whose jobs come later, one at a time, through Offer (a team's run).
  void BeginWithoutJobs();
  // A continued run: the queue as the journal left it (`request` with the settings the run goes
  // on with).
  RunRecorder::Restored Restore(RunToContinue run, const RunRequest& request);

  int PassOverKnown() override;
  std::optional<std::string> Next() override;
  void GiveBack(std::string address) override;
  bool Offer(const std::string& address) override;
  bool Empty() override;
  int Known() const override { return known_; }
  analysis::CategoryByUrl& Categories() override { return CategoryByUrl; }
  bool KnownOrganization(const analysis::RowRecord& row) override;
  void PageDone(const std::string& address) override { refreshing_.erase(address); }

 private:
  // Whether the address at the front is a known organization to pass over; one to fetch again
  // is remembered in refreshing_.
  bool LeftAlone(const std::string& address);
  // A check's organization pages: the first ones its listing page offered that are organization
  // pages (they have a category line).
  void QueueCheckedOrganizations();

  // The base when the run has one it can use.
  RunBase* UsableBase();

  const RunRequest& request_;
  RunFiles& files_;
  std::deque<std::string> WorkQueue;
  engine::VisitedList VisitedList;
  analysis::CategoryByUrl CategoryByUrl;
  int known_ = 0;
  // Known organizations fetched again (RefreshDays): their rows go to the base only.
  std::unordered_set<std::string> refreshing_;
  // What a check's listing page offered, until its organization pages are chosen.
  std::vector<std::string> check_candidates_;
  int check_queued_ = 0;
};

}  // namespace mirava::engine
