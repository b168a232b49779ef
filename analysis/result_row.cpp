/*
 * Converts organization rows to and from results-file fields and lines. FieldValue turns each TAB,
 * CR and LF into a space so a row stays on one line. A ColumnSet, decided once per run, adds the
 * e-mail field to titles, header, lines and values only when with_email_ is set; RowOf maps split
 * fields back into a RowRecord.
 */
#include "analysis/result_row.h"

#include <utility>

namespace mirava::analysis {

std::string FieldValue(std::string_view value) {
  std::string field(value);
  for (char& c : field) {
    if (c == '\t' || c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return field;
}

OrganizationRow FieldValues(OrganizationRow row) {
  for (std::string& value : row) {
    value = FieldValue(value);
  }
  return row;
}

std::string RowKey(const RowRecord& row) {
  return '"' + FieldValue(row.Row[kLinkColumn]) + '"';
}

ColumnSet ColumnSet::OfHeader(const std::vector<std::string>& header) {
  // The size check runs first, so a twelve-title header is never indexed past its end; a
  // thirteenth title other than "E-mail" still gives twelve columns.
  return ColumnSet(header.size() > kColumnCount && header[kColumnCount] == kEmailColumnTitle);
}

std::vector<std::string_view> ColumnSet::Titles() const {
  std::vector<std::string_view> titles(kColumnTitles.begin(), kColumnTitles.end());
  if (with_email_) {
    titles.push_back(kEmailColumnTitle);
  }
  return titles;
}

std::string ColumnSet::HeaderLine() const {
  return with_email_ ? HeaderLineWithEmail() : analysis::HeaderLine();
}

std::string ColumnSet::Line(const RowRecord& row) const {
  std::string line = FormatRow(row.Row);
  if (with_email_) {
    line += '\t';
    line += '"';
    line += FieldValue(row.Email.value_or(""));
    line += '"';
  }
  return line;
}

std::vector<std::string> ColumnSet::Values(const RowRecord& row) const {
  std::vector<std::string> values(row.Row.begin(), row.Row.end());
  if (with_email_) {
    values.push_back(row.Email.value_or(""));
  }
  return values;
}

RowRecord ColumnSet::RowOf(std::vector<std::string> fields) const {
  RowRecord record;
  for (std::size_t i = 0; i < kColumnCount && i < fields.size(); ++i) {
    record.Row[i] = std::move(fields[i]);
  }
  if (with_email_) {
    // A thirteen-column record missing its last field gets an empty e-mail rather than nullopt.
    record.Email = fields.size() > kColumnCount ? std::move(fields[kColumnCount]) : std::string();
  }
  return record;
}

}  // namespace mirava::analysis
