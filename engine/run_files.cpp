/*
 * Opens and closes a run's files: a check gets only a journal that discards its bytes, a new run
 * gets free file names, and a continued run appends to its earlier results and journal. Each way
 * builds recorder_ first, because OpenRunLog and OpenBase hang their sync hooks on it: a recorder
 * sync then also syncs the log and flushes the base. OpenLogAndBase attaches the log, announces
 * the files, opens the base and, for a continued run, feeds it the rows written earlier. Close
 * ends the journal and then the results; Abandon does the same but swallows every error.
 */
#include "engine/run_files.h"

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "base/server_base.h"
#include "output/tab_import.h"
#include "platform/file_access.h"

namespace mirava::engine {

namespace {

// Where a check's journal goes: a check leaves no file behind.
class DiscardingSink final : public platform::IByteSink {
 public:
  // Every write and close is ignored, so the recorder runs as usual and no file appears.
  void Write(std::string_view) override {}
  void Close() override {}
};

}  // namespace

RunFiles::RunFiles(const RunRequest& request, const RunEnvironment& environment,
                   RunEventChannel& channel)
    : request_(request), environment_(environment), channel_(channel) {}

RunFiles::~RunFiles() = default;

void RunFiles::OpenForCheck() {
  channel_.Line(
      "Проверяем, распознает ли программа страницы сайта; файлы результатов не создаются");
  // No results_ is made for a check, so SyncIfDue and Close get a null writer.
  recorder_ = std::make_unique<RunRecorder>(std::make_unique<DiscardingSink>(), environment_.Clock);
}

void RunFiles::OpenNew(bool collect_emails) {
  // Two readings of the tick count, as the names have always been made.
  const std::uint32_t first_tick = environment_.Clock->TickCount();
  const std::uint32_t second_tick = environment_.Clock->TickCount();
  names_ = output::FreeRunFileNames(request_.Folder, first_tick, second_tick);
  const std::string path = request_.Folder + names_.ResultsFileName;
  channel_.Line("Данные будут записываться в файл " + path);
  // The column set fixes both the header and how rows are split; collect_emails decides whether
  // the e-mail column is part of it.
  columns_ = analysis::ColumnSet(collect_emails);
  results_ = std::make_unique<output::ResultsWriter>(platform::CreateResultsSink(path));
  results_->WriteLine(columns_.HeaderLine());
  // The journal's name comes from the results file's name, which is how a continued run finds it
  // again.
  const std::string journal = output::JournalFileNameOf(names_.ResultsFileName);
  recorder_ = std::make_unique<RunRecorder>(platform::CreateResultsSink(request_.Folder + journal),
                                            environment_.Clock);
  OpenLogAndBase();
}

RunToContinue RunFiles::OpenContinued() {
  // Set first, so a later OpenLogAndBase also records the earlier rows in the base.
  continued_ = true;
  // Both files are read and checked before anything is written to either.
  RunToContinue run = LoadRunToContinue(request_.Folder, *request_.ContinueResultsFile);
  const std::uint32_t tick = environment_.Clock->TickCount();
  // Only the log name from this call survives: the results and workbook names are replaced just
  // below, so a continued run writes a new log beside its old files.
  names_ = output::FreeRunFileNames(request_.Folder, tick, tick);
  names_.ResultsFileName = run.ResultsFileName;
  // Drops the last four characters of the results name: "data3.tab" gives "data3.xlsx".
  names_.WorkbookFileName = run.ResultsFileName.substr(0, run.ResultsFileName.size() - 4) + ".xlsx";
  const std::string path = request_.Folder + names_.ResultsFileName;
  channel_.Line("Продолжаем прерванную работу, данные дописываются в файл " + path);
  const bool needs_header = run.Results.NeedsHeader;
  // The file's columns cannot change halfway; a file cut before its header was whole goes on as
  // its journal says the run began.
  columns_ =
      analysis::ColumnSet(needs_header ? run.Journal.Settings && run.Journal.Settings->CollectEmails
                                       : run.Results.WithEmail);
  // Without a header the file is reopened at size 0 and a header is written; otherwise writing
  // resumes after its whole part, with the writer in its Continue mode.
  results_ = needs_header
                 ? std::make_unique<output::ResultsWriter>(platform::OpenSinkForAppend(path, 0))
                 : std::make_unique<output::ResultsWriter>(
                       platform::OpenSinkForAppend(path, run.Results.WholeSize),
                       output::ResultsWriter::Continue{});
  if (needs_header) {
    results_->WriteLine(columns_.HeaderLine());
  }
  const std::string journal = output::JournalFileNameOf(names_.ResultsFileName);
  recorder_ = std::make_unique<RunRecorder>(
      platform::OpenSinkForAppend(request_.Folder + journal, run.Journal.WholeSize),
      environment_.Clock);
  return run;
}

void RunFiles::OpenLogAndBase() {
  OpenRunLog();
  channel_.FilesChosen(names_.ResultsFileName, names_.LogFileName);
  OpenBase();
  if (continued_) {
    RecordEarlierRows();
  }
}

void RunFiles::OpenRunLog() {
  channel_.AttachLog(std::make_unique<output::RunLogWriter>(
      platform::CreateResultsSink(request_.Folder + names_.LogFileName)));
  // The hook keeps only a pointer, so the channel must outlive recorder_.
  RunEventChannel* channel = &channel_;
  recorder_->SyncAlso([channel] { channel->SyncLog(); });
}

void RunFiles::OpenBase() {
  // Refreshing applies only with OnlyNew; otherwise the base is given 0 days.
  base_ = std::make_unique<RunBase>(request_.Folder, request_.Base, names_.ResultsFileName,
                                    environment_.Now, request_.OnlyNew ? request_.RefreshDays : 0);
  if (!request_.Base.empty() && base_->Available()) {
    channel_.Line(std::string(kServerBasePrefix) + base::ServerName(request_.Base));
  }
  std::string selection;
  // The selection is the cities and then the categories, joined by single spaces, with
  // placeholders skipped: cities {"A", none} and categories {"B"} give "A B".
  for (const auto& part : {std::cref(request_.Cities), std::cref(request_.Categories)}) {
    for (const std::optional<std::string>& value : part.get()) {
      if (value) {
        selection += (selection.empty() ? "" : " ") + *value;
      }
    }
  }
  base::RunStart start;
  start.LogFile = names_.LogFileName;
  start.WorkbookFile = names_.WorkbookFileName;
  start.Selection = std::move(selection);
  base_->RecordStart(std::move(start));
  // Rows reach the base once the results file has made them durable, at most a second apart.
  recorder_->SyncAlso([this] {
    // base_ is checked on every call, so the hook does nothing once base_ is empty.
    if (base_) {
      base_->Flush();
      ReportBaseFailure();
    }
  });
  // Reports what opening the base or recording the start left behind.
  ReportBaseFailure();
}

void RunFiles::RecordEarlierRows() {
  if (!base_->Available()) {
    return;
  }
  // Read in pieces: the results file of a long run need not be in memory.
  constexpr std::size_t kBatch = 1000;
  platform::InputFile file(request_.Folder + names_.ResultsFileName);
  output::TTabRecordReader reader(
      [&file](char* buffer, std::size_t size) { return file.Read(buffer, size); });
  output::TabRecord record;
  std::vector<analysis::RowRecord> rows;
  bool header = true;
  while (reader.NextRecord(record)) {
    // The first record is the header; exchange is true only that once.
    if (std::exchange(header, false)) {
      continue;
    }
    analysis::RowRecord& row = rows.emplace_back(columns_.RowOf(std::move(record)));
    // A row read back takes its queued address from its link column.
    row.QueuedAddress = row.Row[analysis::kLinkColumn];
    if (rows.size() == kBatch) {
      base_->RecordEarlierRows(rows);
      rows.clear();
    }
  }
  // Sends the last partial batch: 2500 rows go as 1000, 1000 and 500; 2000 rows end with an empty
  // batch.
  base_->RecordEarlierRows(rows);
  ReportBaseFailure();
}

void RunFiles::ReportBaseFailure() {
  if (!base_) {
    return;
  }
  // A failure is both logged and told to the front end; a notice is only logged.
  if (std::optional<std::string> failure = base_->TakeFailure()) {
    channel_.Line(*failure);
    channel_.BaseUnavailable(*failure);
  }
  if (std::optional<std::string> notice = base_->TakeNotice()) {
    channel_.Line(*notice);
  }
}

void RunFiles::SyncIfDue(bool now) {
  // results_ is null for a check.
  recorder_->SyncIfDue(results_.get(), now);
}

void RunFiles::Close() {
  // Moved out so results_ is empty even if a close throws; the journal is closed before the
  // results file.
  std::unique_ptr<output::ResultsWriter> writer = std::move(results_);
  if (recorder_) {
    recorder_->Close(writer.get());
  }
  if (writer) {
    writer->Close();
  }
}

void RunFiles::Abandon() {
  if (recorder_) {
    try {
      // The recorder closes with no writer here.
      recorder_->Close(nullptr);
    } catch (...) {
      // The set-up's own failure is the one reported; this one would hide it.
    }
  }
  if (results_) {
    try {
      results_->Close();
    } catch (...) {
      // As above.
    }
    results_.reset();
  }
}

}  // namespace mirava::engine
