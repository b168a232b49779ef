#include "engine/base_export.h"

#include <memory>
#include <stdexcept>

#include "base/open_base.h"
#include "output/organizations_workbook.h"
#include "platform/file_access.h"
#include "platform/local_time.h"
#include "platform/machine_name.h"

namespace mirava::engine {

long long ExportOrganizationBase(const std::string& folder, std::string_view base_address,
                                 const std::string& workbook_path,
                                 std::optional<base::EpochSeconds> since) {
  const std::string base_path = folder + std::string(base::kBaseFileName);
  // Opening a missing base would create an empty one: an export never leaves a file behind.
  if (base_address.empty() && !platform::NameTaken(base_path)) {
    throw std::runtime_error("В папке " + folder +
                             " нет базы организаций: она появляется после первой работы");
  }
  const std::unique_ptr<base::OrganizationBase> opened =
      base::OpenOrganizationBase(folder, base_address, platform::MachineName() + ":" + folder);
  base::OrganizationBase& organizations = *opened;
  // Decided before the rows are written, which go out as they are read. Another copy may give an
  // organization an address in between: that export leaves it out, the next one shows it.
  const bool with_email = organizations.AnyEmail(since);
  long long count = 0;
  output::WriteOrganizationsWorkbook(
      workbook_path, with_email, [&](const output::EmitOrganizationWithEmail& emit) {
        organizations.ListOrganizations(since, [&](const base::StoredOrganization& organization) {
          output::OrganizationsRow row;
          for (std::size_t i = 0; i < organization.Row.size(); ++i) {
            row[i] = organization.Row[i];
          }
          row[analysis::kColumnCount] =
              platform::FormatLocalDate(static_cast<std::time_t>(organization.FirstSeen));
          row[analysis::kColumnCount + 1] =
              platform::FormatLocalDate(static_cast<std::time_t>(organization.LastSeen));
          emit(row, organization.Email);
          ++count;
        });
      });
  return count;
}

}  // namespace mirava::engine
