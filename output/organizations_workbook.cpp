#include "output/organizations_workbook.h"

#include <algorithm>
#include <span>
#include <vector>

#include "analysis/result_row.h"

#include "output/workbook_file.h"

namespace mirava::output {

namespace {

// The row as the sheet's columns: the results file's (ColumnSet), then the dates; into `wide`,
// reused, so a row costs no allocation once the strings have grown.
std::span<const std::string> LayOut(const analysis::ColumnSet& columns, const OrganizationsRow& row,
                                    const std::string& email, std::vector<std::string>& wide) {
  wide.resize(columns.Count() + kFoundTitles.size());
  const auto values_end = row.begin() + analysis::kColumnCount;
  auto next = std::copy(row.begin(), values_end, wide.begin());
  if (columns.WithEmail()) {
    *next++ = email;
  }
  std::copy(values_end, row.end(), next);
  return wide;
}

}  // namespace

WorkbookSummary WriteOrganizationsWorkbook(
    const std::string& workbook_path, const std::function<void(const EmitOrganization&)>& list) {
  return WriteOrganizationsWorkbook(workbook_path, false,
                                    [&](const EmitOrganizationWithEmail& emit) {
                                      const std::string none;
                                      list([&](const OrganizationsRow& row) { emit(row, none); });
                                    });
}

WorkbookSummary WriteOrganizationsWorkbook(
    const std::string& workbook_path, bool with_email,
    const std::function<void(const EmitOrganizationWithEmail&)>& list) {
  const analysis::ColumnSet columns(with_email);
  std::vector<std::string> header;
  for (const std::string_view title : columns.Titles()) {
    header.emplace_back(title);
  }
  header.insert(header.end(), kFoundTitles.begin(), kFoundTitles.end());
  std::vector<std::string> wide;

  WorkbookFile workbook(workbook_path);
  const std::size_t sheet = workbook.AddSheet(std::string(kOrganizationsSheetName));
  workbook.AddHeaderFilter(sheet, header.size());
  ColumnWidths widths;
  widths.Measure(header, true);
  WorkbookSummary summary;
  summary.TruncatedCells = workbook.WriteRow(sheet, 0, header, true);
  summary.UsedRows = 1;
  // One pass, however many organizations the caller has: a sheet takes its widths up to its
  // saving, so they are set once every row is measured.
  list([&](const OrganizationsRow& row, const std::string& email) {
    if (static_cast<std::size_t>(summary.UsedRows) >= kMaxSheetRows) {
      throw SaveError(workbook_path, "организаций больше " + std::to_string(kMaxSheetRows - 1) +
                                         ", столько не помещается на лист книги");
    }
    const std::span<const std::string> values = LayOut(columns, row, email, wide);
    widths.Measure(values, false);
    summary.TruncatedCells +=
        workbook.WriteRow(sheet, static_cast<std::size_t>(summary.UsedRows), values, false);
    ++summary.UsedRows;
  });
  workbook.SetWidths(sheet, widths);
  workbook.Save();
  return summary;
}

}  // namespace mirava::output
