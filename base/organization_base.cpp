/*
 * Wraps each plain row with its own link as the queued address and no e-mail, so stored e-mail
 * addresses stay, then calls the virtual overload.
 */
#include "base/organization_base.h"

namespace mirava::base {

std::vector<RowOutcome> OrganizationBase::RecordRows(
    std::string_view results_file, std::span<const analysis::OrganizationRow> rows,
    EpochSeconds seen_at) {
  std::vector<RecordedRow> recorded;
  recorded.reserve(rows.size());
  for (const analysis::OrganizationRow& row : rows) {
    recorded.push_back({.QueuedAddress = row[analysis::kLinkColumn], .Row = row});
  }
  return RecordRows(results_file, recorded, seen_at);
}

}  // namespace mirava::base
