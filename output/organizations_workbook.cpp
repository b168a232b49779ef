#include "output/organizations_workbook.h"

#include <algorithm>
#include <span>

#include "output/workbook_file.h"

namespace mirava::output {

namespace {

using WideRow = std::array<std::string, kOrganizationsColumnCount + 1>;

// The row with the e-mail address after the twelve values, into `wide` (reused, so a row costs
// no allocation once the strings have grown).
std::span<const std::string> Widen(const OrganizationsRow& row, const std::string& email,
                                   WideRow& wide) {
  const auto values_end = row.begin() + analysis::kColumnCount;
  std::copy(row.begin(), values_end, wide.begin());
  wide[analysis::kColumnCount] = email;
  std::copy(values_end, row.end(), wide.begin() + analysis::kColumnCount + 1);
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
  OrganizationsRow titles;
  for (std::size_t column = 0; column < analysis::kColumnCount; ++column) {
    titles[column] = analysis::kColumnTitles[column];
  }
  for (std::size_t i = 0; i < kFoundTitles.size(); ++i) {
    titles[analysis::kColumnCount + i] = kFoundTitles[i];
  }
  WideRow wide;
  const auto laid_out = [&](const OrganizationsRow& row,
                            const std::string& email) -> std::span<const std::string> {
    if (with_email) {
      return Widen(row, email, wide);
    }
    return row;
  };
  const std::span<const std::string> header = laid_out(titles, std::string(kEmailTitle));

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
    const std::span<const std::string> values = laid_out(row, email);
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
