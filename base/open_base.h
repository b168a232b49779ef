#pragma once
// Which base a run or an export uses: the output folder's file, or a team's server when the Base
// setting (--base) gives its address.
#include <memory>
#include <string>
#include <string_view>

#include "base/organization_base.h"
#include "base/server_base.h"

namespace mirava::base {

// The folder's base when `address` is empty, else the server's, waiting at most
// `connect_seconds` for it; `place` names this copy on a server (its machine and folder). Throws
// BaseError as the base it opens does.
std::unique_ptr<OrganizationBase> OpenOrganizationBase(const std::string& folder,
                                                       std::string_view address,
                                                       const std::string& place,
                                                       int connect_seconds = kServerConnectSeconds);

// Whether a Base setting is one this program can use: empty, or a server's address.
bool IsBaseAddress(std::string_view address);

}  // namespace mirava::base
