/*
 * Picks the base from the Base setting: an empty address opens the SQLite file in `folder`, and
 * any other opens the server base, named there by `place`.
 */
#include "base/open_base.h"

#include "base/file_base.h"
#include "base/server_base.h"

namespace mirava::base {

std::unique_ptr<OrganizationBase> OpenOrganizationBase(const std::string& folder,
                                                       std::string_view address,
                                                       const std::string& place,
                                                       int connect_seconds) {
  if (address.empty()) {
    // The file name is appended to `folder` as is, so `folder` must already end with a path
    // separator.
    return std::make_unique<FileOrganizationBase>(folder + std::string(kBaseFileName));
  }
  return std::make_unique<ServerOrganizationBase>(address, place, connect_seconds);
}

bool IsBaseAddress(std::string_view address) {
  return address.empty() || IsServerAddress(address);
}

}  // namespace mirava::base
