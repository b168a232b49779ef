#pragma once
// The e-mail addresses of one organization's own web site: its robots.txt, its home page and up
// to four of its contact-like pages, one request at a time, each bounded in size and time.
// Runs on the calling thread; a stop breaks it off within timings::kStopPoll.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/proxy_list.h"
#include "engine/run_timings.h"
#include "engine/site_address.h"
#include "engine/tls_trust_store.h"
#include "platform/host_addresses.h"

namespace mirava::engine {

// A host's addresses; platform::LookUpHost unless a test puts its own here.
using HostResolver = std::function<platform::HostLookup(const std::string& host)>;

struct SiteFetchSettings {
  std::chrono::milliseconds PageTimeout = timings::kSitePageTimeout;
  std::chrono::milliseconds LookUpTimeout = timings::kSiteLookUpTimeout;
  std::size_t MaxPageBytes = timings::kSitePageBytes;
  int MaxRedirects = timings::kSiteRedirects;
  int MaxContactPages = timings::kSiteContactPages;
  // Null: the system's authorities.
  std::shared_ptr<const TlsTrustStore> TrustStore;
  HostResolver Resolve;
};

struct EmailSearchResult {
  std::vector<std::string> Emails;  // lower-case, de-duplicated, in the order found
  // Why nothing could be read (Russian); none when the home page was read.
  std::optional<std::string> Failure;
  bool Stopped = false;
  int PagesRead = 0;
};

// `proxy` empty: direct requests, only to addresses outside private networks.
EmailSearchResult SearchSiteForEmails(const OrganizationSite& site, const ProxySettings& proxy,
                                      const std::atomic<bool>& stop,
                                      const SiteFetchSettings& settings);

// "адрес сайта в частной сети, запросы не отправлялись" and its kin, for the tests and the log.
inline constexpr std::string_view kPrivateSiteText =
    "адрес сайта в частной сети, запросы не отправлялись";
inline constexpr std::string_view kRobotsForbidText = "robots.txt сайта запрещает обход";

}  // namespace mirava::engine
