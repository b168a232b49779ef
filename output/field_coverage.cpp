/*
 * Counts, for a results file, how many rows fill each column and, when present, the e-mail column;
 * formats those counts as a log line; and compares them with an earlier run's to name values whose
 * share fell. MeasureFieldCoverage streams the file record by record and takes the first record as
 * the header. The header decides whether EmailFilled exists, and that in turn decides how each
 * later record is split into columns. The text and the warnings show shares rounded down to whole
 * percent, while the drop test uses exact shares.
 */
#include "output/field_coverage.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "analysis/result_row.h"
#include "output/tab_import.h"
#include "platform/file_access.h"

namespace mirava::output {

namespace {

int RoundedDownPercent(long long filled, long long rows) {
  // Integer division rounds down: 2 of 3 rows gives 66, and only filled equal to rows gives 100.
  // No rows gives 0 rather than a division by zero.
  return rows <= 0 ? 0 : static_cast<int>(filled * 100 / rows);
}

int RoundedDownPercent(const FieldCoverage& coverage, std::size_t column) {
  return RoundedDownPercent(coverage.Filled[column], coverage.Rows);
}

double Share(long long filled, long long rows) {
  return rows <= 0 ? 0.0 : 100.0 * static_cast<double>(filled) / static_cast<double>(rows);
}

std::string DropWarning(std::string_view title, int now, const std::string& previous_file,
                        int previous) {
  return "Внимание: значение «" + std::string(title) + "» найдено в " + std::to_string(now) +
         "% строк, а в прошлой завершенной работе (" + previous_file + ") в " +
         std::to_string(previous) + "%. Возможно, сайт изменил страницы.";
}

}  // namespace

double FieldCoverage::Share(std::size_t column) const {
  return output::Share(Filled[column], Rows);
}

FieldCoverage MeasureFieldCoverage(const std::string& results_path) {
  FieldCoverage coverage;
  try {
    platform::InputFile file(results_path);
    TTabRecordReader reader(
        [&file](char* buffer, std::size_t size) { return file.Read(buffer, size); });
    TabRecord fields;
    bool header = true;
    while (reader.NextRecord(fields)) {
      if (header) {
        header = false;
        if (analysis::ColumnSet::OfHeader(fields).WithEmail()) {
          // Setting EmailFilled to 0 before any row marks the file as having the e-mail column;
          // for a file without it, EmailFilled stays empty.
          coverage.EmailFilled = 0;
        }
        continue;
      }
      ++coverage.Rows;
      const analysis::RowRecord row =
          analysis::ColumnSet(coverage.EmailFilled.has_value()).RowOf(std::move(fields));
      for (std::size_t column = 0; column < analysis::kColumnCount; ++column) {
        if (!row.Row[column].empty()) {
          ++coverage.Filled[column];
        }
      }
      if (coverage.EmailFilled && !row.Email.value_or("").empty()) {
        ++*coverage.EmailFilled;
      }
    }
  } catch (const platform::FileError& error) {
    throw std::runtime_error(results_path + ": " + error.Reason());
  }
  return coverage;
}

std::string FieldCoverageText(const FieldCoverage& coverage) {
  if (coverage.Rows <= 0) {
    return std::string(kCoverageLinePrefix) + "строк нет";
  }
  std::string text(kCoverageLinePrefix);
  for (std::size_t column = 0; column < analysis::kColumnCount; ++column) {
    if (column > 0) {
      text += ", ";
    }
    text += analysis::kColumnTitles[column];
    text += ' ';
    text += std::to_string(RoundedDownPercent(coverage, column));
    text += '%';
  }
  if (coverage.EmailFilled) {
    text += ", " + std::string(analysis::kEmailColumnTitle) + " " +
            std::to_string(RoundedDownPercent(*coverage.EmailFilled, coverage.Rows)) + "%";
  }
  return text;
}

std::vector<std::string> CoverageDropWarnings(const StoredCoverage& previous,
                                              const FieldCoverage& now) {
  std::vector<std::string> warnings;
  if (previous.Coverage.Rows <= 0 || now.Rows <= 0) {
    return warnings;
  }
  for (std::size_t column = 0; column < analysis::kColumnCount; ++column) {
    // The test uses exact shares, not rounded ones: previous 80.0 and now 49.5 is a fall of 30.5
    // points and warns, while a fall of exactly 30 points does not.
    if (previous.Coverage.Share(column) - now.Share(column) <= kCoverageDropPoints) {
      continue;
    }
    warnings.push_back(DropWarning(analysis::kColumnTitles[column], RoundedDownPercent(now, column),
                                   previous.ResultsFileName,
                                   RoundedDownPercent(previous.Coverage, column)));
  }
  const auto& before = previous.Coverage;
  // The e-mail share is compared only when both runs' files had the e-mail column.
  if (before.EmailFilled && now.EmailFilled &&
      Share(*before.EmailFilled, before.Rows) - Share(*now.EmailFilled, now.Rows) >
          kCoverageDropPoints) {
    warnings.push_back(DropWarning(
        analysis::kEmailColumnTitle, RoundedDownPercent(*now.EmailFilled, now.Rows),
        previous.ResultsFileName, RoundedDownPercent(*before.EmailFilled, before.Rows)));
  }
  return warnings;
}

}  // namespace mirava::output
