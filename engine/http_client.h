#pragma once
// The worker's HTTP client on libcurl: one easy handle with the request profile of the directory
// site (HTTP/1.1, TLS 1.2, fixed headers, gzip/deflate decoding, cookies kept for the handle's
// life, redirects followed by hand), verified against a shared certificate store.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fetch_failure.h"
#include "engine/fetch_failure_codes.h"
#include "engine/proxy_list.h"
#include "engine/run_timings.h"
#include "engine/tls_trust_store.h"

namespace mirava::engine {

// Initialises libcurl for the process. Call it before any client is created; safe to call again
// and from several threads.
void InitHttpGlobally();

// Frees what the TLS library keeps for the calling thread (its error queue, its random
// generators). A thread that may outlive the moment its owner lets the process end calls it once
// it has no more use for TLS: left to the thread's own end, that freeing can meet the library's
// process-wide clean-up at exit.
void EndHttpOnThisThread();

// Whose pages a client fetches. The directory's profile is fixed; an organization's own site
// gets the program's own user agent, which its robots.txt can name, and any TLS from 1.2 up.
enum class RequestProfile { Directory, OrganizationSite };

// The user agent of requests to organizations' sites, and its product token for robots.txt.
inline constexpr std::string_view kSiteUserAgent = "Mozilla/5.0 (compatible; MiravaParser/1.0)";
inline constexpr std::string_view kSiteRobotsToken = "MiravaParser";

struct HttpClientOptions {
  RequestProfile Profile = RequestProfile::Directory;
  std::uint32_t ConnectTimeoutMs = TickMs(timings::kConnectTimeout);
  // Instead of ConnectTimeoutMs while requests go through a proxy: the connection to the proxy,
  // its tunnel and the TLS handshake through it.
  std::uint32_t ProxyConnectTimeoutMs = TickMs(timings::kProxyConnectTimeout);
  // The request fails when no byte has moved for this long once connected.
  std::uint32_t ReadTimeoutMs = TickMs(timings::kReadTimeout);
  // While requests go through a proxy: from the request sent (after any tunnel) to the first
  // byte of the answer. The read time-out applies once the answer has begun.
  std::uint32_t ProxyFirstByteTimeoutMs = TickMs(timings::kProxyFirstByteTimeout);
  // The owner's stop request: set while a request is under way, it breaks the request off within
  // timings::kStopPoll (HttpResult::Stopped); a request begun after it was set gets
  // timings::kStoppedRequestGrace first. Null: never.
  const std::atomic<bool>* StopFlag = nullptr;
  // Null: the system's CA bundle.
  std::shared_ptr<const TlsTrustStore> TrustStore;
  // A body larger than this, as received or decoded, fails the request.
  std::size_t MaxBodyBytes = timings::kMaxBodyBytes;
  // Redirects followed in a row; the next redirect response is taken as the final response.
  int MaxRedirects = 14;
  // The whole of one Get, redirects included; 0: no bound beyond the others.
  std::uint32_t PageTimeoutMs = 0;
  // Asked before a redirect is followed; false ends the request with kRedirectRefusedText.
  std::function<bool(const std::string& url)> AllowRedirect;
  // Asked with the numeric address of every direct connection before the request goes out;
  // false breaks the request off (kAddressRefusedText). Not asked through a proxy.
  std::function<bool(std::string_view address)> AllowConnection;
};

inline constexpr std::string_view kRedirectRefusedText = "переадресация на другой сайт";
inline constexpr std::string_view kAddressRefusedText = "адрес в частной сети, запрос не отправлен";

struct HttpResult {
  bool Ok = false;
  // Why the request failed: the status line as received for an error status (may be empty when
  // the server sent none), else a text of the client's own.
  std::string FailureText;
  // The status code of the response that ended the request; 0 when none arrived.
  long StatusCode = 0;
  FailureKind Kind = FailureKind::None;
  // Broken off because the stop flag was set: a failure of nobody's, with no text.
  bool Stopped = false;
  // The address of the response that ended the request, after the redirects followed.
  std::string FinalUrl;
};

class HttpClient {
 public:
  // `referer` is sent with every request of this client. Throws std::runtime_error when libcurl
  // cannot make a handle.
  HttpClient(HttpClientOptions options, std::string referer);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Requests go through this HTTP proxy from now on; an empty host means directly.
  void SetProxy(const ProxySettings& proxy);

  // GET `url`, following redirects; on success `body` holds the final response's decoded body.
  // Only a 2xx response, or a redirect response past the limit, succeeds.
  HttpResult Get(const std::string& url, std::string& body);

  // Drops the connection and its unread input: the next request opens a new one. A failed
  // request does this by itself.
  void DropConnection();

  // Direct requests to `host`:`port` connect to these numeric addresses and no others, whatever
  // a resolver would say later. Adds to what was pinned before.
  void PinAddresses(const std::string& host, int port, const std::vector<std::string>& addresses);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirava::engine
