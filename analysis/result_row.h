#pragma once
// One organization's row as a value, and the columns a results file gives it. A row travels as
// this value from the page reader to every place it goes (the e-mail wait, the results file, the
// journal, the base, the workbook); only the results file's writer turns it into text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/organization_row.h"

namespace mirava::analysis {

struct RowRecord {
  // The address its page was queued under, which a redirect or the fetch may have changed into
  // the row's link. Empty: not known, as for a row read back from a results file.
  std::string QueuedAddress;
  OrganizationRow Row;  // the twelve values, each as FieldValue leaves it
  // None: the run does not collect e-mail addresses. A value, empty when the organization's own
  // site showed none.
  std::optional<std::string> Email = std::nullopt;
};

// `value` as a results file holds it: each TAB, CR and LF one space, so that a row is always one
// line of its columns.
std::string FieldValue(std::string_view value);
// Every value of `row` so.
OrganizationRow FieldValues(OrganizationRow row);

// The row's first field as its line in a results file has it, quotes included: how a continued
// run knows the rows its file has (output::RowKey reads the same off a line).
std::string RowKey(const RowRecord& row);

// The columns of a results file: the twelve, or the twelve and "E-mail" after "TG". Decided once
// for a run (from its request, or from the header of the file it continues); the results file,
// its check, a continued run, the coverage count, the workbook and the base's export all ask it.
class ColumnSet {
 public:
  explicit ColumnSet(bool with_email) : with_email_(with_email) {}
  // The set a header names: "E-mail" after the twelve titles makes it thirteen.
  static ColumnSet OfHeader(const std::vector<std::string>& header);

  bool WithEmail() const { return with_email_; }
  std::size_t Count() const { return kColumnCount + (with_email_ ? 1 : 0); }
  std::vector<std::string_view> Titles() const;
  // "\"title\"\t..." without a line break.
  std::string HeaderLine() const;
  // The row as one line of these columns, without its line break: each value quoted as it is
  // (FieldValue), fields separated by TAB; a row without an e-mail has an empty one.
  std::string Line(const RowRecord& row) const;
  // The values in column order, for a sheet.
  std::vector<std::string> Values(const RowRecord& row) const;
  // A record read back from a results file, its fields in column order; a missing field is an
  // empty value, fields past the set are left out.
  RowRecord RowOf(std::vector<std::string> fields) const;

 private:
  bool with_email_;
};

}  // namespace mirava::analysis
