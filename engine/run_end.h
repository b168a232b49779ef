#pragma once
// How a run ends, in the order its log has it. Its report: the e-mail counts, the base's counts,
// the proxies' summary (a complete run) and the results' coverage with its drop warnings, then
// "Сбор данных завершен" or the note on how to continue. Then its files: the results file
// closed, the workbook made from it and opened, the log's last line. Each step runs whatever the
// one before it did, so the front end always gets its controls back. Coordinator thread only.
#include <map>
#include <memory>
#include <string>

#include "engine/proxy_health.h"
#include "engine/proxy_list.h"
#include "engine/row_pipeline.h"
#include "engine/run_environment.h"
#include "engine/run_event_channel.h"
#include "engine/run_events.h"
#include "engine/run_files.h"

namespace mirava::engine {

class RunEnd {
 public:
  RunEnd(const RunRequest& request, const RunEnvironment& environment, RunEventChannel& channel,
         RunFiles& files, const RowPipeline& rows);

  // The queue ran dry. `proxies` and `records_at_start`: the run's proxies and their health when
  // it began, for the summary; no proxies, no summary.
  void ReportComplete(const ProxyList* proxies,
                      const std::map<std::string, ProxyRecord>& records_at_start);
  // Stopped by the operator: what it did, and how to go on with it.
  void ReportStopped();
  // Closes the results file and the journal, makes and opens the workbook (not for a check),
  // closes the base and the log. False when a step failed: the run then ends as failed.
  bool CloseFiles();

 private:
  void ReportEmailCounts();
  void ReportBaseCounts();
  // The share of the results file's rows with each value, and what fell since the folder's last
  // completed run.
  void ReportFieldCoverage();
  // False when it failed.
  bool ExportWorkbook();

  const RunRequest& request_;
  const RunEnvironment& environment_;
  RunEventChannel& channel_;
  RunFiles& files_;
  const RowPipeline& rows_;
  // The run's coverage line, for the base's record of the run.
  std::string coverage_text_;
};

}  // namespace mirava::engine
