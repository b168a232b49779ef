#pragma once
// A row's way from the page reader to the run's files, as a value all the way. For a run that
// collects e-mails the row first waits for its site's answer (the searchers are a pool of their
// own, apart from the directory's workers: they take sites off a queue, one request at a time a
// site, and answer by ticket). Then it goes to the results file, unless a continued run's file
// has it already, and to the base; the row of an organization the run leaves to the base goes to
// the base alone. A page whose row waits is recorded finished only once the row is written, so
// an interrupted run fetches it again. Coordinator thread only.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "analysis/result_row.h"
#include "engine/email_collector.h"
#include "engine/proxy_list.h"
#include "engine/run_environment.h"
#include "engine/run_event_channel.h"
#include "engine/run_events.h"
#include "engine/run_files.h"

namespace mirava::engine {

class RowPipeline {
 public:
  RowPipeline(RunFiles& files, RunEventChannel& channel);
  ~RowPipeline();
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // Starts the site searches of a run whose rows have the e-mail column.
  void SearchEmails(EmailCollector::Settings settings);
  // A row read from a page. `base_only`: its organization is left to the base. True when the row
  // waits for its site's e-mails. Throws when the results file refuses the row.
  bool Take(analysis::RowRecord row, bool base_only, bool use_proxy);
  // The site searches' answers so far, and the rows that waited for them written, one at a time:
  // a row the results file refuses is thrown, and the rest wait for the next call. True when a
  // row was delivered.
  bool DeliverAnswers();
  bool RowsWaiting() const { return !waiting_rows_.empty(); }
  // The searches end at once; rows still waiting are left to a continued run.
  void StopSearches();
  // Ends the searchers' threads.
  void ReleaseSearches() { emails_.reset(); }

  long long RowsWritten() const { return rows_written_; }
  // The rows a continued run's results file had.
  void CountEarlierRows(long long rows) { rows_written_ = rows; }
  // "E-mail с сайтов: ..." for a run that collects them; none otherwise.
  std::optional<std::string> EmailCountsText() const;

 private:
  void Write(analysis::RowRecord row, bool base_only);

  struct WaitingRow {
    analysis::RowRecord Row;
    bool BaseOnly = false;
  };

  RunFiles& files_;
  RunEventChannel& channel_;
  std::unique_ptr<EmailCollector> emails_;
  long long rows_written_ = 0;
  // Rows waiting for their site's e-mails, by the ticket they were asked under.
  std::unordered_map<std::uint64_t, WaitingRow> waiting_rows_;
  std::deque<EmailAnswer> answers_;  // taken from the collector, not yet delivered
  // Rows still waiting, per queued address: its page is recorded finished when none is left.
  std::unordered_map<std::string, int> waiting_per_address_;
  std::uint64_t next_ticket_ = 0;
  long long sites_searched_ = 0;
  long long rows_with_email_ = 0;
};

// The searchers' settings for a run: its site settings and proxies, and the directory's own
// sites (the cities' addresses name them), which are never an organization's.
EmailCollector::Settings EmailSearchSettings(const RunRequest& request,
                                             const RunEnvironment& environment,
                                             std::shared_ptr<const ProxyList> proxies);

}  // namespace mirava::engine
