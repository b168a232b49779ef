#include "engine/run_end.h"

#include <optional>
#include <unordered_set>

#include "engine/error_message.h"
#include "engine/run_continuation.h"
#include "output/field_coverage.h"
#include "output/workbook_export.h"
#include "platform/desktop_open.h"

namespace mirava::engine {

RunEnd::RunEnd(const RunRequest& request, const RunEnvironment& environment,
               RunEventChannel& channel, RunFiles& files, const RowPipeline& rows)
    : request_(request), environment_(environment), channel_(channel), files_(files),
      rows_(rows) {}

void RunEnd::ReportComplete(const ProxyList* proxies,
                            const std::map<std::string, ProxyRecord>& records_at_start) {
  // Before the proxies' and the coverage lines, which stay the run's last words before its end.
  ReportEmailCounts();
  ReportBaseCounts();
  if (proxies != nullptr) {
    if (auto summary =
            ProxyHealthSummaryText(*proxies, records_at_start, environment_.Rotation->Health.Records(),
                                   environment_.Clock->TickCount())) {
      channel_.Line(*summary);
    }
  }
  ReportFieldCoverage();
  if (RunBase* base = files_.Base()) {
    base::RunEnd end;
    end.Rows = rows_.RowsWritten();
    end.FieldCoverage = coverage_text_;
    base->RecordEnd(std::move(end));
    files_.ReportBaseFailure();
  }
  channel_.Line("Сбор данных завершен");
}

void RunEnd::ReportStopped() {
  ReportEmailCounts();
  ReportBaseCounts();
  ReportFieldCoverage();
  channel_.Line("Работа прервана, ее можно продолжить с места остановки: файл " + request_.Folder +
                files_.Names().ResultsFileName);
}

void RunEnd::ReportEmailCounts() {
  if (const std::optional<std::string> counts = rows_.EmailCountsText()) {
    channel_.Line(*counts);
  }
}

void RunEnd::ReportBaseCounts() {
  RunBase* base = files_.Base();
  if (base == nullptr) {
    return;
  }
  base->Flush(/*last=*/true);
  files_.ReportBaseFailure();
  const RunBase::Counts& counts = base->counts();
  // A run that wrote and passed over nothing has nothing to say of the base.
  if (counts.New + counts.Known + counts.Skipped + counts.Refreshed > 0) {
    channel_.Line(RunBaseSummaryText(counts));
  }
}

void RunEnd::ReportFieldCoverage() {
  if (files_.Results() == nullptr) {
    return;  // the results file never opened: there is nothing to measure
  }
  const std::string& folder = request_.Folder;
  const std::string& results_file = files_.Names().ResultsFileName;
  output::FieldCoverage coverage;
  try {
    coverage = output::MeasureFieldCoverage(folder + results_file);
  } catch (...) {
    channel_.Line("Не удалось подсчитать заполненность строк: " + CurrentErrorMessage());
    return;
  }
  coverage_text_ = output::FieldCoverageText(coverage);
  channel_.Line(coverage_text_);
  // The folder's last completed run before this one, measured from its own results file.
  try {
    if (const auto previous = LastCompletedRun(folder, results_file)) {
      const output::StoredCoverage earlier{*previous,
                                           output::MeasureFieldCoverage(folder + *previous)};
      for (const std::string& warning : output::CoverageDropWarnings(earlier, coverage)) {
        channel_.Line(warning);
      }
    }
  } catch (...) {
    // An earlier run's files that cannot be read leave nothing to compare with.
  }
}

bool RunEnd::CloseFiles() {
  bool closed = true;
  try {
    files_.Close();
  } catch (...) {
    closed = false;
    channel_.Line("Ошибка: " + CurrentErrorMessage());
  }
  if (!request_.CheckOnly && !ExportWorkbook()) {
    closed = false;
  }
  // Closed before the front end is free, so the run's files are all closed when it ends.
  files_.ReleaseBase();
  try {
    // Ends the log where the export left it, when the export did not get to its last line.
    channel_.CloseLog();
  } catch (...) {
    // The log file is what failed: there is nowhere left to write that down.
  }
  return closed;
}

bool RunEnd::ExportWorkbook() {
  channel_.Line("Запускаем формирование файла Excel...");
  try {
    const std::string& folder = request_.Folder;
    const output::RunFileNames& names = files_.Names();
    const std::string workbook_path = folder + names.WorkbookFileName;
    const std::string results_path = folder + names.ResultsFileName;
    // The "Новые" sheet needs the base; without it the workbook is the one sheet it always was.
    RunBase* base = files_.Base();
    const std::optional<std::unordered_set<std::string>> new_identities =
        base != nullptr ? base->FirstWrittenByThisRun() : std::nullopt;
    files_.ReportBaseFailure();
    const long long rows =
        new_identities
            ? output::ConvertResultsToWorkbook(results_path, workbook_path, *new_identities)
            : output::ConvertResultsToWorkbook(results_path, workbook_path);
    channel_.Line("Файл сформирован, в нем " + std::to_string(rows) + " строк");
    channel_.Line("Открываем файл с результатами " + workbook_path);
    try {
      if (environment_.OpenWorkbook) {
        environment_.OpenWorkbook(workbook_path);
      } else {
        platform::OpenWithDesktop(workbook_path);
      }
    } catch (...) {
      // Whether the desktop managed to open it is not our concern; the log is still saved.
    }
    channel_.Line("Работа завершена, лог записан в " + folder + names.LogFileName);
    // After the line above, so it is the file's last line.
    channel_.CloseLog();
  } catch (...) {
    channel_.Line("Ошибка: " + CurrentErrorMessage());
    return false;
  }
  return true;
}

}  // namespace mirava::engine
