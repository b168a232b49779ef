#include "engine/email_search.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <unordered_set>
#include <utility>

#include "analysis/contact_links.h"
#include "analysis/email_addresses.h"
#include "analysis/robots_txt.h"
#include "engine/http_client.h"
#include "platform/failure_texts.h"
#include "platform/system_error.h"
#include "platform/thread.h"

namespace mirava::engine {

namespace {

constexpr std::string_view kTooManyRedirectsText = "слишком много переадресаций";
constexpr std::string_view kHostNotFoundText = "адрес сайта не найден";
// The system's resolver may load name-service modules that use more stack than a worker's.
constexpr std::size_t kLookupStackSize = 1024 * 1024;

struct HostCheck {
  std::vector<std::string> Addresses;  // numeric, for pinning the direct connection
  std::optional<std::string> Failure;
  bool Stopped = false;
};

// The system resolver may take long and cannot be interrupted, so it answers on a thread of its
// own that holds nothing of the caller's; a stop or the time-out leaves it to end by itself.
platform::HostLookup BoundedLookUp(const std::string& host, const HostResolver& resolve,
                                   const std::atomic<bool>& stop, std::chrono::milliseconds limit,
                                   bool& stopped) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    platform::HostLookup lookup;
  };
  auto shared = std::make_shared<Shared>();
  try {
    platform::Thread thread;
    thread.Start(
        [shared, resolve, host] {
          platform::HostLookup lookup = resolve ? resolve(host) : platform::LookUpHost(host);
          {
            std::lock_guard<std::mutex> guard(shared->mutex);
            shared->lookup = std::move(lookup);
            shared->done = true;
          }
          shared->done_changed.notify_all();
        },
        kLookupStackSize);
    thread.Detach();
  } catch (const platform::SystemError& error) {
    return platform::HostLookup{{}, error.what()};
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(shared->mutex);
  while (!shared->done) {
    if (stop.load()) {
      stopped = true;
      return {};
    }
    if (std::chrono::steady_clock::now() >= until) {
      return platform::HostLookup{{},
                                  std::string(platform::FailureText(platform::Failure::TimedOut))};
    }
    shared->done_changed.wait_for(lock, timings::kStopPoll);
  }
  return std::move(shared->lookup);
}

HostCheck CheckHost(const std::string& host, const std::atomic<bool>& stop,
                    const SiteFetchSettings& settings) {
  HostCheck check;
  if (IsLocalhostName(host)) {
    check.Addresses = {"127.0.0.1"};
    return check;
  }
  std::vector<platform::IpAddress> addresses;
  if (std::optional<platform::IpAddress> literal = platform::ParseIpAddress(host)) {
    addresses.push_back(std::move(*literal));
  } else {
    platform::HostLookup lookup =
        BoundedLookUp(host, settings.Resolve, stop, settings.LookUpTimeout, check.Stopped);
    if (check.Stopped) {
      return check;
    }
    if (lookup.Addresses.empty()) {
      check.Failure = std::string(kHostNotFoundText) +
                      (lookup.Failure.empty() ? "" : " (" + lookup.Failure + ")");
      return check;
    }
    addresses = std::move(lookup.Addresses);
  }
  // One address in the operator's network is enough to refuse the host: a resolver may hand
  // them out in any order.
  for (const platform::IpAddress& address : addresses) {
    if (IsPrivateNetworkAddress(address)) {
      check.Failure = std::string(kPrivateSiteText);
      return check;
    }
    check.Addresses.push_back(address.Text);
  }
  return check;
}

// One site's requests: one client, so its connection and cookies carry from page to page.
class SiteSession {
 public:
  SiteSession(const OrganizationSite& site, const ProxySettings& proxy,
              const std::atomic<bool>& stop, const SiteFetchSettings& settings)
      : site_(site), direct_(proxy.Host.empty()), stop_(stop), settings_(settings) {
    HttpClientOptions options;
    options.Profile = RequestProfile::OrganizationSite;
    const auto page_ms = TickMs(settings.PageTimeout);
    options.ConnectTimeoutMs = page_ms;
    options.ProxyConnectTimeoutMs = page_ms;
    options.ReadTimeoutMs = page_ms;
    options.ProxyFirstByteTimeoutMs = page_ms;
    options.PageTimeoutMs = page_ms;
    options.StopFlag = &stop;
    options.TrustStore = settings.TrustStore;
    options.MaxBodyBytes = settings.MaxPageBytes;
    options.MaxRedirects = settings.MaxRedirects;
    options.AllowRedirect = [this](const std::string& url) { return AllowRedirect(url); };
    options.AllowConnection = [](std::string_view address) {
      const std::optional<platform::IpAddress> ip = platform::ParseIpAddress(address);
      return ip && !IsPrivateNetworkAddress(*ip);
    };
    client_ = std::make_unique<HttpClient>(std::move(options), std::string());
    client_->SetProxy(proxy);
  }

  // The site's own host, checked before the first request.
  HostCheck Open() {
    HostCheck check = CheckHost(site_.Host, stop_, settings_);
    if (!check.Failure && !check.Stopped) {
      Admit(site_.Host, site_.Port, check.Addresses);
    }
    return check;
  }

  HttpResult Get(const std::string& url, std::string& body) {
    if (stop_.load()) {
      // No grace for a site's request, unlike the directory's that had already won its turn.
      HttpResult stopped;
      stopped.Stopped = true;
      return stopped;
    }
    HttpResult result = client_->Get(url, body);
    if (result.Ok && result.StatusCode >= 300 && result.StatusCode < 400) {
      // The redirect after the last one allowed: the site goes round in circles.
      result.Ok = false;
      result.FailureText = kTooManyRedirectsText;
      body.clear();
    }
    if (!result.Ok && refusal_) {
      result.FailureText = *std::exchange(refusal_, std::nullopt);
    }
    return result;
  }

 private:
  void Admit(const std::string& host, int port, const std::vector<std::string>& addresses) {
    admitted_.insert(host + ":" + std::to_string(port));
    // The HTTP library resolves an international name by its ASCII form, which a pin under the
    // name as written would not match; such a connection is checked as it is made instead.
    const bool ascii = std::all_of(host.begin(), host.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (direct_ && ascii) {
      client_->PinAddresses(host, port, addresses);
    }
  }

  bool AllowRedirect(const std::string& url) {
    if (!IsOnSite(site_, url)) {
      return false;
    }
    // The site's other name ("www.") is checked like the first before anything goes to it.
    const std::optional<std::string> host = HostOf(url);
    const std::optional<OrganizationSite> other = OrganizationSiteOf(url, {});
    if (!host || !other) {
      return false;
    }
    if (admitted_.contains(*host + ":" + std::to_string(other->Port))) {
      return true;
    }
    HostCheck check = CheckHost(*host, stop_, settings_);
    if (check.Failure) {
      refusal_ = check.Failure;
      return false;
    }
    if (check.Stopped) {
      return false;
    }
    Admit(*host, other->Port, check.Addresses);
    return true;
  }

  const OrganizationSite& site_;
  const bool direct_;
  const std::atomic<bool>& stop_;
  const SiteFetchSettings& settings_;
  std::unique_ptr<HttpClient> client_;
  std::set<std::string> admitted_;  // "host:port" checked and, for direct requests, pinned
  std::optional<std::string> refusal_;
};

void AddAddresses(std::vector<std::string>& into, std::unordered_set<std::string>& seen,
                  std::string_view page) {
  for (std::string& address : analysis::FindEmailAddresses(page)) {
    if (seen.insert(address).second) {
      into.push_back(std::move(address));
    }
  }
}

bool IsStatusRefusal(const HttpResult& result) {
  return result.StatusCode >= 400 && result.StatusCode < 500;
}

}  // namespace

EmailSearchResult SearchSiteForEmails(const OrganizationSite& site, const ProxySettings& proxy,
                                      const std::atomic<bool>& stop,
                                      const SiteFetchSettings& settings) {
  EmailSearchResult found;
  SiteSession session(site, proxy, stop, settings);
  const HostCheck check = session.Open();
  if (check.Stopped || stop.load()) {
    found.Stopped = true;
    return found;
  }
  if (check.Failure) {
    found.Failure = check.Failure;
    return found;
  }

  std::string body;
  analysis::RobotsRules rules;
  const HttpResult robots = session.Get(site.Home + "robots.txt", body);
  if (robots.Stopped) {
    found.Stopped = true;
    return found;
  }
  if (robots.Ok) {
    rules = analysis::RobotsRules::Parse(body, kSiteRobotsToken);
  } else if (!IsStatusRefusal(robots) && robots.FailureText != kRedirectRefusedText) {
    // A site that cannot even answer for its robots.txt is not asked for more: a site that
    // never answers costs its time-out once.
    found.Failure = robots.FailureText;
    return found;
  }
  if (!rules.Allows(PathAndQuery(site.Home))) {
    found.Failure = std::string(kRobotsForbidText);
    return found;
  }

  const HttpResult home = session.Get(site.Home, body);
  if (home.Stopped) {
    found.Stopped = true;
    return found;
  }
  if (!home.Ok) {
    found.Failure = home.FailureText;
    return found;
  }
  ++found.PagesRead;
  std::unordered_set<std::string> seen;
  AddAddresses(found.Emails, seen, body);

  std::vector<std::string> contact_pages;
  std::unordered_set<std::string> chosen = {site.Home, home.FinalUrl};
  for (const std::string& href : analysis::FindContactLinks(body)) {
    if (static_cast<int>(contact_pages.size()) >= settings.MaxContactPages) {
      break;
    }
    std::optional<std::string> page = ResolveLink(home.FinalUrl, href);
    if (!page || !IsOnSite(site, *page) || !rules.Allows(PathAndQuery(*page)) ||
        !chosen.insert(*page).second) {
      continue;
    }
    contact_pages.push_back(std::move(*page));
  }
  for (const std::string& page : contact_pages) {
    const HttpResult contact = session.Get(page, body);
    if (contact.Stopped || stop.load()) {
      found.Stopped = true;
      return found;
    }
    if (contact.Ok) {
      ++found.PagesRead;
      AddAddresses(found.Emails, seen, body);
    }
  }
  return found;
}

}  // namespace mirava::engine
