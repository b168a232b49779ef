#pragma once
// The addresses of organizations' own web sites: which "Сайт" values are sites at all, which
// links stay on a site, and which network addresses a site may never lead the program to.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_addresses.h"

namespace mirava::engine {

struct OrganizationSite {
  std::string Home;  // "https://firm.ru/": scheme, host, a port other than the scheme's own
  std::string Host;  // lower-case, no brackets; an international name as written
  int Port = 0;      // the port connected to
  // One site whatever its scheme and "www.": "firm.ru", "firm.ru:8080"; its pages are fetched
  // one at a time and its e-mails looked for once a run.
  std::string Key;
};

// The site a "Сайт" value names: an http(s) address of a host that is not a social network,
// a messenger or the directory (`directory_sites`: their keys). None for anything else.
std::optional<OrganizationSite> OrganizationSiteOf(std::string_view site_value,
                                                   const std::vector<std::string>& directory_sites);

// The lower-case host of an http(s) address; none when it has none.
std::optional<std::string> HostOf(std::string_view url);

// `href` made absolute against `base`, without its "#..." part; none unless http(s).
std::optional<std::string> ResolveLink(const std::string& base, const std::string& href);

// True when `url` is a page of `site`: its host, or the host with or without "www.", on the
// same port (the scheme's own port counts as the same whether it is http or https).
bool IsOnSite(const OrganizationSite& site, const std::string& url);

// The path and query of `url` ("/contacts?x=1"), for robots.txt; "/" when it has none.
std::string PathAndQuery(const std::string& url);

// Addresses of private networks (10/8, 172.16/12, 192.168/16, 169.254/16, fc00::/7, fe80::/10,
// 0/8, and those as IPv4-mapped IPv6): a site there is never fetched. Loopback is not among them.
bool IsPrivateNetworkAddress(const platform::IpAddress& address);
bool IsLoopbackAddress(const platform::IpAddress& address);

// "localhost" and names below it, which mean this computer without asking any resolver.
bool IsLocalhostName(std::string_view host);

}  // namespace mirava::engine
