#pragma once
// The files a run writes in its folder, opened for a new run, a continued one or a check and
// closed at its end: the results file (whose columns are decided here, once), the run journal,
// the run log and the folder's organization base. A check writes none of them. Coordinator
// thread only.
#include <memory>
#include <optional>
#include <string>

#include "analysis/result_row.h"
#include "engine/run_base.h"
#include "engine/run_continuation.h"
#include "engine/run_environment.h"
#include "engine/run_event_channel.h"
#include "engine/run_events.h"
#include "engine/run_recorder.h"
#include "output/results_file.h"

namespace mirava::engine {

class RunFiles {
 public:
  RunFiles(const RunRequest& request, const RunEnvironment& environment, RunEventChannel& channel);
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // A check: nothing is written, its journal goes nowhere.
  void OpenForCheck();
  // A new run: free file names, the results file with its header, the journal, the log and the
  // base. Throws when a file cannot be made.
  void OpenNew(bool collect_emails);
  // A run to continue: both files read and checked before anything is written to either, the
  // results file cut back to its last whole line (or begun again when its header was torn) and
  // the journal opened for appending. Returns what the journal holds, for the job source to
  // rebuild its queue from; then OpenLogAndBase. Throws ContinueRefused or the file's error.
  RunToContinue OpenContinued();
  // The log, and the base with the continued run's earlier rows recorded first.
  void OpenLogAndBase();

  analysis::ColumnSet Columns() const { return columns_; }
  const output::RunFileNames& Names() const { return names_; }
  // Null until opened and after Close; always null for a check.
  output::ResultsWriter* Results() { return results_.get(); }
  RunRecorder& Recorder() { return *recorder_; }
  // None for a check; unavailable (Available false) when the base could not be used.
  RunBase* Base() { return base_.get(); }

  // Logs and announces the base's failure, once.
  void ReportBaseFailure();
  // Makes the results file, the journal and what syncs with them durable when due.
  void SyncIfDue(bool now = false);
  // Durable and closed; later calls do nothing. Throws when the system refuses.
  void Close();
  // After a failed set-up: closes what was opened, quietly (the failure that ended the set-up is
  // the one to report).
  void Abandon();
  // The base closed, so every file of the run is closed when it ends.
  void ReleaseBase() { base_.reset(); }

 private:
  void OpenRunLog();
  void OpenBase();
  void RecordEarlierRows();

  const RunRequest& request_;
  const RunEnvironment& environment_;
  RunEventChannel& channel_;
  output::RunFileNames names_;
  analysis::ColumnSet columns_{false};
  std::unique_ptr<output::ResultsWriter> results_;
  std::unique_ptr<RunRecorder> recorder_;
  std::unique_ptr<RunBase> base_;
  bool continued_ = false;
};

}  // namespace mirava::engine
