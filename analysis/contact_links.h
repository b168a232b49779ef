#pragma once
// The links on an organization's home page that lead to the pages most likely to show its
// e-mail address.
#include <string>
#include <string_view>
#include <vector>

namespace mirava::analysis {

// The hrefs of the page's <a> links whose link text or href looks like a contact page
// ("контакт", "contact", "о компании", "about", "реквизит", and the Latin spellings of the
// Russian words common in addresses such as "/kontakty/"; letter case ignored, in any of the
// page's charsets; an href percent-decoded before it is looked at), in page order, HTML entities
// decoded, without duplicates; links to another scheme than http(s) (mailto:, tel:,
// javascript:, ...) and "#..." links are left out. An href has no blanks around it and no TAB or
// line break in it, as browsers read it. The caller resolves them against the page's address
// and keeps those on the same site. Linear time on any page.
std::vector<std::string> FindContactLinks(std::string_view page);

}  // namespace mirava::analysis
