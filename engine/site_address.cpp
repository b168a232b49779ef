/*
 * Parses site addresses with libcurl's URL interface, decides which "Сайт" values name an
 * organization's own site, and resolves and cuts links for the crawl. UrlHandle holds one parse,
 * and PartsOf turns it into scheme, lower-case host and port. OrganizationSiteOf, HostOf and
 * IsOnSite all go through PartsOf, and the first and last compare sites by KeyOf. The address
 * checks at the end work only on raw address bytes and names.
 */
#include "engine/site_address.h"

#include <curl/curl.h>

#include <array>
#include <memory>

#include "analysis/text_encoding.h"
#include "analysis/whole_number.h"

namespace mirava::engine {

namespace {

// Hosts whose pages are profiles, not an organization's own site.
constexpr std::array<std::string_view, 30> kNotOwnSites = {
    "vk.com",        "vk.ru",       "vkontakte.ru",  "ok.ru",        "odnoklassniki.ru",
    "facebook.com",  "fb.com",      "instagram.com", "t.me",         "telegram.me",
    "telegram.org",  "wa.me",       "whatsapp.com",  "max.ru",       "youtube.com",
    "youtu.be",      "twitter.com", "x.com",         "tiktok.com",   "dzen.ru",
    "zen.yandex.ru", "rutube.ru",   "viber.com",     "linkedin.com", "pinterest.com",
    "mirava.ru",     "yandex.ru",   "2gis.ru",       "avito.ru",     "google.com"};

// Owns one CURLU until destruction; copying is deleted so the handle is cleaned up exactly once.
// When curl_url returns null, Set fails.
struct UrlHandle {
  CURLU* url = curl_url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(url); }

  // CURLU_URLENCODE percent-encodes characters a URL may not hold. Setting a relative address on a
  // handle that already holds one resolves it against that one, which ResolveLink relies on.
  bool Set(const std::string& text) {
    return url != nullptr && curl_url_set(url, CURLUPART_URL, text.c_str(),
                                          CURLU_ALLOW_SPACE | CURLU_URLENCODE) == CURLUE_OK;
  }

  // The library's string is copied and then released with curl_free. Any error, or a missing part,
  // gives none.
  std::optional<std::string> Get(CURLUPart part, unsigned flags = 0) const {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) {
      return std::nullopt;
    }
    std::string text(value);
    curl_free(value);
    return text;
  }
};

bool IsHttp(const std::optional<std::string>& scheme) {
  return scheme && (*scheme == "http" || *scheme == "https");
}

std::string_view WithoutWww(std::string_view host) {
  return host.starts_with("www.") ? host.substr(4) : host;
}

// "mail.vk.com" is under "vk.com" because the character before the suffix is '.'; "myvk.com" is
// not, since that character is 'y'.
bool IsUnder(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// The host as written, lower-case, without brackets. (The library's punycode form is not asked
// for: this version fails it and loses memory doing so.)
std::optional<std::string> ConnectHost(const UrlHandle& handle) {
  const std::optional<std::string> host = handle.Get(CURLUPART_HOST);
  if (!host || host->empty()) {
    return std::nullopt;
  }
  std::string text = analysis::FoldCaseUtf8(*host);
  // An IPv6 literal comes back bracketed: "[::1]" becomes "::1".
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

struct SiteParts {
  std::string Scheme;
  std::string Host;
  int Port = 0;
  bool DefaultPort = true;
};

std::optional<SiteParts> PartsOf(const std::string& url) {
  UrlHandle handle;
  if (!handle.Set(url)) {
    return std::nullopt;
  }
  SiteParts parts;
  const std::optional<std::string> scheme = handle.Get(CURLUPART_SCHEME);
  const std::optional<std::string> host = ConnectHost(handle);
  const std::optional<std::string> port = handle.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!IsHttp(scheme) || !host || !port) {
    return std::nullopt;
  }
  parts.Scheme = *scheme;
  parts.Host = *host;
  const std::optional<int> port_number = analysis::ParseWholeNumber(*port);
  if (!port_number) {
    return std::nullopt;
  }
  parts.Port = *port_number;
  parts.DefaultPort = !handle.Get(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).has_value();
  return parts;
}

std::string KeyOf(const SiteParts& parts) {
  std::string key(WithoutWww(parts.Host));
  if (!parts.DefaultPort) {
    key += ":" + std::to_string(parts.Port);
  }
  return key;
}

}  // namespace

std::optional<OrganizationSite> OrganizationSiteOf(
    std::string_view site_value, const std::vector<std::string>& directory_sites) {
  const std::string value(analysis::Trim(site_value));
  if (value.empty()) {
    return std::nullopt;
  }
  const std::optional<SiteParts> parts = PartsOf(value);
  if (!parts) {
    return std::nullopt;
  }
  for (const std::string_view domain : kNotOwnSites) {
    if (IsUnder(parts->Host, domain)) {
      return std::nullopt;
    }
  }
  OrganizationSite site;
  site.Host = parts->Host;
  site.Port = parts->Port;
  site.Key = KeyOf(*parts);
  for (const std::string& directory : directory_sites) {
    if (site.Key == directory) {
      return std::nullopt;
    }
  }
  const bool v6 = parts->Host.find(':') != std::string::npos;
  site.Home = parts->Scheme + "://" + (v6 ? "[" + parts->Host + "]" : parts->Host) +
              (parts->DefaultPort ? "" : ":" + std::to_string(parts->Port)) + "/";
  return site;
}

std::optional<std::string> HostOf(std::string_view url) {
  const std::optional<SiteParts> parts = PartsOf(std::string(url));
  if (!parts) {
    return std::nullopt;
  }
  return parts->Host;
}

std::optional<std::string> ResolveLink(const std::string& base, const std::string& href) {
  UrlHandle handle;
  // The base is set first, so a relative href resolves against it. The scheme check then turns
  // away results such as "mailto:" links.
  if (!handle.Set(base) || !handle.Set(std::string(analysis::Trim(href)))) {
    return std::nullopt;
  }
  if (!IsHttp(handle.Get(CURLUPART_SCHEME))) {
    return std::nullopt;
  }
  // Clears the fragment so links that differ only after "#" give the same address. The call's
  // result is not checked.
  curl_url_set(handle.url, CURLUPART_FRAGMENT, nullptr, 0);
  return handle.Get(CURLUPART_URL);
}

bool IsOnSite(const OrganizationSite& site, const std::string& url) {
  const std::optional<SiteParts> parts = PartsOf(url);
  return parts && KeyOf(*parts) == site.Key;
}

std::string PathAndQuery(const std::string& url) {
  UrlHandle handle;
  // An address that does not parse still gives "/".
  if (!handle.Set(url)) {
    return "/";
  }
  std::string path = handle.Get(CURLUPART_PATH).value_or("/");
  if (path.empty()) {
    path = "/";
  }
  if (const std::optional<std::string> query = handle.Get(CURLUPART_QUERY)) {
    path += "?" + *query;
  }
  return path;
}

bool IsPrivateNetworkAddress(const platform::IpAddress& address) {
  const auto& b = address.Bytes;
  if (address.V6) {
    // IPv4-mapped (::ffff:a.b.c.d): judged as the IPv4 address it carries.
    bool mapped = b[10] == 0xFF && b[11] == 0xFF;
    // Mapped form: bytes 0 to 9 are zero and bytes 10 and 11 are 0xFF; the last four bytes are
    // then judged as IPv4.
    for (int i = 0; i < 10 && mapped; ++i) {
      mapped = b[i] == 0;
    }
    if (mapped) {
      platform::IpAddress v4;
      std::copy(b.begin() + 12, b.end(), v4.Bytes.begin());
      return IsPrivateNetworkAddress(v4);
    }
    return (b[0] & 0xFE) == 0xFC ||                  // fc00::/7, unique local
           (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);  // fe80::/10, link-local
  }
  // (b[1] & 0xF0) == 16 covers second bytes 16 to 31, which is 172.16/12.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 169 && b[1] == 254) || b[0] == 0;
}

bool IsLoopbackAddress(const platform::IpAddress& address) {
  const auto& b = address.Bytes;
  if (!address.V6) {
    return b[0] == 127;
  }
  // For IPv6, only ::1 counts: fifteen zero bytes followed by 1.
  for (int i = 0; i < 15; ++i) {
    if (b[i] != 0) {
      return false;
    }
  }
  return b[15] == 1;
}

bool IsLocalhostName(std::string_view host) {
  return host == "localhost" || host.ends_with(".localhost");
}

}  // namespace mirava::engine
