#pragma once
// The organizations' own web sites of the invented directory, for runs that collect e-mail
// addresses: served by host name below "localhost" on the directory's own port
// ("http://avtomaster22.localhost:<port>/"), which the program reaches at 127.0.0.1 without
// asking any resolver. Each site shows its address in one of the ways real small sites do; which
// one follows from its name, so every run sees the same sites.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/fake_site.h"

namespace mirava::testing {

enum class OwnSiteKind {
  MailtoOnHome,       // a mailto link and the address in the footer
  ContactsPage,       // only on "/kontakty/", linked as "Контакты"
  Obfuscated,         // "info [at] host" on the home page
  Windows1251,        // a windows-1251 page with "info собака host"
  ImageNameOnly,      // no address, only an image named like one ("logo@2x.png")
  BehindRedirect,     // the home page moved to "/main/", where the mailto link is
  ForbiddenByRobots,  // robots.txt forbids everything; the home page has an address
  WithPlaceholder,    // an address and a form's placeholder (example.com), which is no address
};
inline constexpr int kOwnSiteKinds = 8;

// "https://avtomaster22.ru/uslugi/" becomes "http://avtomaster22.localhost:<port>/uslugi/";
// anything that is not an https address of a ".ru" host stays as it is.
std::string OwnSiteAddress(std::string_view web_site, int port);

// The kind of the site named `handle` ("avtomaster22").
OwnSiteKind OwnSiteKindOf(std::string_view handle);
// The column a run that collects e-mails gives the site named `handle`.
std::string OwnSiteExpectedEmails(std::string_view handle);

// The answer to a request for one of the sites, or none when the request's host is not one of
// them. `delay` goes before every answer, as a small site's own slowness.
std::optional<FakeResponse> OwnSiteResponse(const RecordedRequest& request,
                                            std::chrono::milliseconds delay = {});

}  // namespace mirava::testing
