#pragma once
// The organization base (the folder's file, or a team's server) as a workbook, for both front
// ends.
#include <optional>
#include <string>
#include <string_view>

#include "base/organization_base.h"

namespace mirava::engine {

// Writes every organization of `folder`'s base (with its trailing "/"), or of the server's at
// `base_address` when that is not empty (the team's every organization), or those first seen at
// or after `since`, into `workbook_path`: the twelve values, the e-mail address when one of them
// has one, then the local dates it was first and last seen. Returns how many were written.
// Throws std::runtime_error with the Russian reason: no base in the folder, the base refused,
// the workbook not written.
long long ExportOrganizationBase(const std::string& folder, std::string_view base_address,
                                 const std::string& workbook_path,
                                 std::optional<base::EpochSeconds> since);

}  // namespace mirava::engine
