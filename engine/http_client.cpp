/*
 * Runs GET requests through one libcurl easy handle driven by a private multi handle, so that
 * callbacks on every wake of the loop can enforce the client's own read, first-byte, page, size
 * and stop limits. Get calls Perform once per response and follows redirects by hand. Perform
 * resets the shared Transfer record, and the callbacks fill it in. FailureText, KindOf and
 * StatusCode then turn that record and the curl code into an HttpResult. A successful response
 * leaves its connection cached in the multi handle, while a failure, a stop or a proxy change
 * replaces the multi handle to drop it.
 */
#include "engine/http_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace mirava::engine {

namespace {

// The directory profile's fixed user agent; the OrganizationSite profile sends kSiteUserAgent
// instead (see Configure).
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64; rv:109.0) Gecko/20100101 Firefox/115.0";
constexpr const char* kAcceptHeader = "Accept: text/html, */*";
constexpr const char* kAcceptEncoding = "gzip, deflate";

// libcurl calls this for each new TLS context, with `user` set from CURLOPT_SSL_CTX_DATA to
// Impl::trust, which the Impl's shared_ptr keeps alive as long as the handle.
CURLcode InstallTrustStore(CURL*, void* ssl_ctx, void* user) {
  static_cast<const TlsTrustStore*>(user)->InstallInto(static_cast<ssl_ctx_st*>(ssl_ctx));
  return CURLE_OK;
}

// Every option goes through here, so an option libcurl rejects throws instead of leaving the
// handle half configured, and the constructor then fails.
template <typename Value>
void SetOption(CURL* easy, CURLoption option, Value value) {
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK) {
    throw std::runtime_error(std::string("Ошибка настройки HTTP-клиента: ") +
                             curl_easy_strerror(code));
  }
}

// The escaped text is libcurl's allocation, so it is copied into a std::string and released with
// curl_free before returning.
std::string PercentEncoded(CURL* easy, const std::string& text) {
  char* escaped = curl_easy_escape(easy, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) {
    throw std::runtime_error("Ошибка настройки HTTP-клиента: нет памяти");
  }
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

// Trims only trailing CR and LF, so "HTTP/1.1 404 Not Found\r\n" becomes "HTTP/1.1 404 Not Found".
std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

void EndHttpOnThisThread() {
  OPENSSL_thread_stop();
}

// Under std::call_once a throw from the lambda leaves the flag unset, so a later call tries
// curl_global_init again; after one success every call returns at once.
void InitHttpGlobally() {
  static std::once_flag once;
  std::call_once(once, [] {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
      throw std::runtime_error(std::string("Не удалось запустить HTTP-клиент: ") +
                               curl_easy_strerror(code));
    }
  });
}

// What one transfer (one response) sees; the callbacks write it.
struct Transfer {
  // Points at Get's `body` and is valid only during that Perform.
  std::string* body = nullptr;
  std::size_t max_body_bytes = 0;
  std::chrono::milliseconds read_timeout{0};
  // Through a proxy: the bound from connected to the answer's first byte; 0 for none.
  std::chrono::milliseconds first_byte_timeout{0};
  const std::atomic<bool>* stop = nullptr;
  // The end of the page's time, redirects included; none when unbounded.
  std::optional<std::chrono::steady_clock::time_point> page_deadline;
  const std::function<bool(std::string_view)>* allow_connection = nullptr;
  bool through_proxy = false;
  bool address_refused = false;
  std::string status_line;
  bool connected = false;
  bool answered = false;  // a byte of the answer has arrived
  bool too_large = false;
  bool timed_out = false;
  bool stopped = false;
  // The received count at the previous progress call. OnProgress runs on every wake, so only a
  // change in this count counts as activity for the read time-out.
  curl_off_t last_received = 0;
  std::chrono::steady_clock::time_point connected_at;
  std::chrono::steady_clock::time_point last_activity;
  // Before this moment a set stop flag is ignored; Perform copies it from Get's honour_stop_from.
  std::chrono::steady_clock::time_point stop_honoured_from;

  bool StopRequested() const { return stop != nullptr && stop->load(); }

  void Touch() { last_activity = std::chrono::steady_clock::now(); }
};

struct HttpClient::Impl {
  HttpClientOptions options;
  std::string referer;
  std::shared_ptr<const TlsTrustStore> trust;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  // libcurl writes its detailed message here; Perform empties it first so a message from an
  // earlier request is never reported.
  char error[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  std::string proxy_url;
  std::string proxy_user;
  std::string proxy_password;
  // The CURLOPT_RESOLVE list, which libcurl keeps using, so it lives until the Impl is destroyed
  // and grows with each PinAddresses.
  curl_slist* pinned = nullptr;
  std::optional<std::chrono::steady_clock::time_point> page_deadline;

  // Every Perform ends by removing the easy handle from the multi handle, so the multi handle can
  // go first; the header lists go last because the easy handle refers to them.
  ~Impl() {
    if (multi != nullptr) {
      curl_multi_cleanup(multi);
    }
    if (easy != nullptr) {
      curl_easy_cleanup(easy);
    }
    curl_slist_free_all(headers);
    curl_slist_free_all(pinned);
  }

  // Replacing the multi handle is how a connection is dropped: the cached connection belongs to
  // the multi handle, not to the easy handle.
  void NewMulti() {
    if (multi != nullptr) {
      curl_multi_cleanup(multi);
    }
    multi = curl_multi_init();
    if (multi == nullptr) {
      throw std::runtime_error("Не удалось создать HTTP-клиент");
    }
    // The handle never needs more than the connection of its current request.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  }

  void Configure() {
    SetOption(easy, CURLOPT_NOSIGNAL, 1L);
    SetOption(easy, CURLOPT_ERRORBUFFER, error);
    SetOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    const bool site = options.Profile == RequestProfile::OrganizationSite;
    SetOption(easy, CURLOPT_USERAGENT, site ? std::string(kSiteUserAgent).c_str() : kUserAgent);
    if (!referer.empty()) {
      SetOption(easy, CURLOPT_REFERER, referer.c_str());
    }
    headers = curl_slist_append(nullptr, kAcceptHeader);
    if (headers == nullptr) {
      throw std::runtime_error("Не удалось создать HTTP-клиент");
    }
    SetOption(easy, CURLOPT_HTTPHEADER, headers);
    // Through this option libcurl both sends the header and decodes the body.
    SetOption(easy, CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
    // Cookie engine on, nothing read from or written to disk.
    SetOption(easy, CURLOPT_COOKIEFILE, "");
    // Redirects are followed in Get, so each hop gets its own AllowRedirect check and the page
    // deadline.
    SetOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
    SetOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.ConnectTimeoutMs));
    // Rejects at once a body whose announced size is over the limit (CURLE_FILESIZE_EXCEEDED);
    // OnBody and OnProgress cap bodies whose size is not announced.
    SetOption(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.MaxBodyBytes));
    // Never a proxy from the environment; only what SetProxy gives.
    SetOption(easy, CURLOPT_PROXY, "");
    // The proxy's answer to CONNECT never reaches OnHeader, so status_line and `answered` describe
    // only the site's response.
    SetOption(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // Site: TLS 1.2 or newer. Directory: the maximum is pinned as well, so exactly TLS 1.2.
    SetOption(easy, CURLOPT_SSLVERSION,
              site ? static_cast<long>(CURL_SSLVERSION_TLSv1_2)
                   : static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    SetOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    SetOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    SetOption(easy, CURLOPT_SSL_CTX_FUNCTION, &InstallTrustStore);
    // The callback reads the store only.
    SetOption(easy, CURLOPT_SSL_CTX_DATA, const_cast<void*>(static_cast<const void*>(trust.get())));
    // Built-in defaults would be loaded into the shared store on every handshake.
    SetOption(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    SetOption(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));

    // All four callbacks share the one Transfer, which Perform resets before each request.
    SetOption(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    SetOption(easy, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    SetOption(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    SetOption(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    SetOption(easy, CURLOPT_PREREQFUNCTION, &OnConnected);
    SetOption(easy, CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
    // Without this OnProgress is never called, and the stop, the size cap and every time-out but
    // the connect one depend on it.
    SetOption(easy, CURLOPT_NOPROGRESS, 0L);
    SetOption(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    SetOption(easy, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  }

  // Any header line counts as the answer's first byte for the proxy first-byte time-out.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.Touch();
    transfer.answered = true;
    const std::string_view line(data, length);
    // Every response of the transfer (1xx included) starts a new block; the last one counts.
    if (line.substr(0, 5) == "HTTP/") {
      transfer.status_line = WithoutLineEnd(line);
    }
    return length;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.Touch();
    transfer.answered = true;
    // The body never holds more than max_body_bytes, so the difference never wraps. With a cap of
    // 1000 and 900 bytes stored, a 200-byte chunk fails the transfer.
    if (length > transfer.max_body_bytes - transfer.body->size()) {
      transfer.too_large = true;
      return 0;  // a short count fails the transfer
    }
    transfer.body->append(data, length);
    return length;
  }

  // libcurl calls this once the connection is ready, before the request is sent. Through a proxy
  // the address would be the proxy's, which is why through_proxy skips the check.
  static int OnConnected(void* user, char* connected_address, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.allow_connection != nullptr && *transfer.allow_connection &&
        !transfer.through_proxy &&
        !(*transfer.allow_connection)(connected_address != nullptr ? connected_address : "")) {
      transfer.address_refused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    // Connecting (TLS and proxy tunnel included) is bounded by the connect time-out; the read
    // time-out starts here.
    transfer.connected = true;
    transfer.Touch();
    transfer.connected_at = transfer.last_activity;
    return CURL_PREREQFUNC_OK;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    // libcurl calls this on every wake of the loop, while connecting and tunnelling too.
    if (transfer.StopRequested() &&
        std::chrono::steady_clock::now() >= transfer.stop_honoured_from) {
      transfer.stopped = true;
      return 1;
    }
    // Bytes as they arrive, before decoding: a compressed body is capped too.
    if (received > static_cast<curl_off_t>(transfer.max_body_bytes)) {
      transfer.too_large = true;
      return 1;
    }
    if (received != transfer.last_received) {
      transfer.last_received = received;
      transfer.Touch();
    }
    const auto now = std::chrono::steady_clock::now();
    // Checked before `connected`, so the page deadline also bounds time spent connecting.
    if (transfer.page_deadline && now >= *transfer.page_deadline) {
      transfer.timed_out = true;
      return 1;
    }
    // Before the connection exists, only the connect time-out, the stop, the size cap and the page
    // deadline apply.
    if (!transfer.connected) {
      return 0;
    }
    if (now - transfer.last_activity >= transfer.read_timeout) {
      transfer.timed_out = true;
      return 1;
    }
    // A proxy that took the request and stays silent fails like one that takes no connection.
    if (!transfer.answered && transfer.first_byte_timeout.count() > 0 &&
        now - transfer.connected_at >= transfer.first_byte_timeout) {
      transfer.timed_out = true;
      return 1;
    }
    return 0;
  }

  // One request and its one response, no redirect followed. A stop counts from
  // `honour_stop_from` on.
  CURLcode Perform(const std::string& url, std::string& body,
                   std::chrono::steady_clock::time_point honour_stop_from) {
    // A fresh Transfer clears every flag of the previous request, so FailureText and KindOf see
    // only this one.
    transfer = Transfer{};
    transfer.body = &body;
    transfer.max_body_bytes = options.MaxBodyBytes;
    transfer.read_timeout = std::chrono::milliseconds(options.ReadTimeoutMs);
    std::uint32_t soonest_timeout = options.ReadTimeoutMs;
    if (!proxy_url.empty()) {
      transfer.first_byte_timeout = std::chrono::milliseconds(options.ProxyFirstByteTimeoutMs);
      soonest_timeout = std::min(soonest_timeout, options.ProxyFirstByteTimeoutMs);
    }
    transfer.stop = options.StopFlag;
    transfer.stop_honoured_from = honour_stop_from;
    transfer.page_deadline = page_deadline;
    transfer.allow_connection = &options.AllowConnection;
    transfer.through_proxy = !proxy_url.empty();
    if (page_deadline) {
      soonest_timeout = std::min(soonest_timeout, options.PageTimeoutMs);
    }
    transfer.Touch();
    error[0] = '\0';
    SetOption(easy, CURLOPT_URL, url.c_str());

    CURLMcode added = curl_multi_add_handle(multi, easy);
    if (added != CURLM_OK) {
      throw std::runtime_error(std::string("Ошибка HTTP-клиента: ") + curl_multi_strerror(added));
    }
    // Wake often enough to notice a time-out close to its moment, and a stop within its poll.
    std::uint32_t poll_ms = std::clamp<std::uint32_t>(soonest_timeout / 10, 10, 1000);
    if (transfer.stop != nullptr) {
      poll_ms = std::min(poll_ms, std::max<std::uint32_t>(TickMs(timings::kStopPoll), 10));
    }
    CURLcode result = CURLE_OK;
    int running = 1;
    // The callbacks run inside curl_multi_perform, and `running` drops to 0 once the transfer has
    // ended, whether aborted or not.
    while (running != 0) {
      CURLMcode code = curl_multi_perform(multi, &running);
      if (code == CURLM_OK && running != 0) {
        code = curl_multi_poll(multi, nullptr, 0, static_cast<int>(poll_ms), nullptr);
      }
      // The handle is taken out before throwing so that the next Perform can add it again.
      if (code != CURLM_OK) {
        curl_multi_remove_handle(multi, easy);
        throw std::runtime_error(std::string("Ошибка HTTP-клиента: ") + curl_multi_strerror(code));
      }
    }
    int queued = 0;
    // The transfer's CURLcode comes only from the multi handle's DONE message; without one the
    // result stays CURLE_OK.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
      }
    }
    curl_multi_remove_handle(multi, easy);
    return result;
  }

  // The callbacks' flags are checked first because an aborted transfer reports only
  // CURLE_ABORTED_BY_CALLBACK, which says nothing of why.
  std::string FailureText(CURLcode code) const {
    if (transfer.address_refused) {
      return std::string(kAddressRefusedText);
    }
    if (transfer.timed_out) {
      return std::string(platform::FailureText(platform::Failure::TimedOut));
    }
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return BodyTooLargeText(options.MaxBodyBytes);
    }
    if (code == CURLE_GOT_NOTHING) {
      return kClosedGracefullyText;
    }
    long proxy_status = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
    if (const auto failure = FailureOfCurlCode(code, !proxy_url.empty(), proxy_status)) {
      return std::string(platform::FailureText(*failure));
    }
    // libcurl's own detailed message, when it wrote one, is preferred to the generic text of the
    // code.
    if (error[0] != '\0') {
      return error;
    }
    return curl_easy_strerror(code);
  }

  FailureKind KindOf(CURLcode code) const {
    // A status line means the server had begun answering, which turns a time-out into a break in
    // the response.
    const bool response_began = !transfer.status_line.empty();
    if (transfer.address_refused) {
      return FailureKind::ConnectFailed;
    }
    if (transfer.too_large) {
      return FailureKind::BodyTooLarge;
    }
    if (transfer.timed_out) {
      return response_began ? FailureKind::ClosedDuringResponse
                            : FailureKind::TimedOutBeforeResponse;
    }
    long proxy_status = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
    return FailureKindOfCurlCode(code, !proxy_url.empty(), proxy_status, response_began);
  }

  long StatusCode() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code == 0) {
      // A proxy that refused the tunnel.
      curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &code);
    }
    return code;
  }
};

HttpClient::HttpClient(HttpClientOptions options, std::string referer)
    : impl_(std::make_unique<Impl>()) {
  // curl_easy_init needs the global init first; calling it here also covers owners that never
  // called it.
  InitHttpGlobally();
  impl_->options = std::move(options);
  impl_->referer = std::move(referer);
  impl_->trust = impl_->options.TrustStore ? impl_->options.TrustStore : TlsTrustStore::System();
  impl_->easy = curl_easy_init();
  if (impl_->easy == nullptr) {
    throw std::runtime_error("Не удалось создать HTTP-клиент");
  }
  impl_->NewMulti();
  // Configure hands libcurl pointers into the Impl (transfer, error), which stay valid because the
  // Impl sits on the heap for the client's whole life.
  impl_->Configure();
}

HttpClient::~HttpClient() = default;

void HttpClient::SetProxy(const ProxySettings& proxy) {
  std::string url;
  if (!proxy.Host.empty()) {
    url = "http://" + proxy.Host + ":" + std::to_string(proxy.Port);
  }
  // Same proxy and credentials: the cached connection is kept.
  if (url == impl_->proxy_url && proxy.UserName == impl_->proxy_user &&
      proxy.Password == impl_->proxy_password) {
    return;
  }
  CURL* easy = impl_->easy;
  SetOption(easy, CURLOPT_PROXY, url.c_str());
  const std::uint32_t connect_timeout =
      url.empty() ? impl_->options.ConnectTimeoutMs : impl_->options.ProxyConnectTimeoutMs;
  SetOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout));
  if (proxy.UserName.empty()) {
    SetOption(easy, CURLOPT_PROXYUSERNAME, static_cast<char*>(nullptr));
    SetOption(easy, CURLOPT_PROXYPASSWORD, static_cast<char*>(nullptr));
  } else {
    // Separate options keep a ":" in either; libcurl still percent-decodes both, so they go in
    // percent-encoded to arrive exactly as written.
    SetOption(easy, CURLOPT_PROXYUSERNAME, PercentEncoded(easy, proxy.UserName).c_str());
    SetOption(easy, CURLOPT_PROXYPASSWORD, PercentEncoded(easy, proxy.Password).c_str());
  }
  impl_->proxy_url = std::move(url);
  impl_->proxy_user = proxy.UserName;
  impl_->proxy_password = proxy.Password;
  // A connection to the previous proxy (or to the site) must not carry the next request.
  DropConnection();
}

HttpResult HttpClient::Get(const std::string& url, std::string& body) {
  Impl& impl = *impl_;
  HttpResult result;
  auto honour_stop_from = std::chrono::steady_clock::now();
  // Checked once per Get, so a stop already set when the call begins is deferred for every
  // redirect hop of the call.
  if (impl.options.StopFlag != nullptr && impl.options.StopFlag->load()) {
    // A request begun just after the stop still gets its answer if that comes soon.
    honour_stop_from += timings::kStoppedRequestGrace;
  }
  // Set anew by each Get, so one deadline spans all the hops of this call and none of the next.
  impl.page_deadline.reset();
  if (impl.options.PageTimeoutMs > 0) {
    impl.page_deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(impl.options.PageTimeoutMs);
  }
  std::string target = url;
  for (int redirects = 0;; ++redirects) {
    body.clear();
    const CURLcode code = impl.Perform(target, body, honour_stop_from);
    // Read even on failure, so a proxy's refusal code or a partial response's status still reaches
    // the result.
    result.StatusCode = impl.StatusCode();
    result.FinalUrl = target;
    // A stop outranks every other reason: the result then carries no FailureText or Kind.
    if (code != CURLE_OK && impl.transfer.stopped) {
      result.Stopped = true;
      break;
    }
    if (code != CURLE_OK) {
      result.FailureText = impl.FailureText(code);
      result.Kind = impl.KindOf(code);
      break;
    }
    const long status = result.StatusCode;
    if (status >= 200 && status < 300) {
      result.Ok = true;
      return result;
    }
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(impl.easy, CURLINFO_REDIRECT_URL, &location);
      if (location != nullptr) {
        // With MaxRedirects 14, passes 0 to 13 follow their redirects, and the redirect at pass 14
        // is returned as the page with its 3xx status and body.
        if (redirects >= impl.options.MaxRedirects) {
          // Past the limit the redirect response itself is the page.
          result.Ok = true;
          return result;
        }
        // An empty AllowRedirect lets every redirect through; CURLINFO_REDIRECT_URL gives the
        // Location already resolved against the request's URL.
        if (impl.options.AllowRedirect && !impl.options.AllowRedirect(location)) {
          result.FailureText = kRedirectRefusedText;
          result.Kind = FailureKind::Other;
          break;
        }
        target = location;
        continue;
      }
    }
    // Reached by any status other than 2xx or a followed redirect, including a 3xx without a
    // Location.
    result.FailureText = impl.transfer.status_line;
    result.Kind = FailureKindOfStatus(status, !impl.proxy_url.empty());
    break;
  }
  // A failed or stopped request returns no partial body and leaves no connection behind; a
  // successful one returned above and keeps its connection for reuse.
  body.clear();
  DropConnection();
  return result;
}

void HttpClient::PinAddresses(const std::string& host, int port,
                              const std::vector<std::string>& addresses) {
  if (addresses.empty()) {
    return;
  }
  std::string entry = host + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const bool v6 = addresses[i].find(':') != std::string::npos;
    entry += (i > 0 ? "," : "") + (v6 ? "[" + addresses[i] + "]" : addresses[i]);
  }
  // On failure the old list is left intact and impl_->pinned still points to it; it is replaced
  // only on success.
  curl_slist* pinned = curl_slist_append(impl_->pinned, entry.c_str());
  if (pinned == nullptr) {
    throw std::runtime_error("Не удалось создать HTTP-клиент");
  }
  impl_->pinned = pinned;
  SetOption(impl_->easy, CURLOPT_RESOLVE, impl_->pinned);
}

void HttpClient::DropConnection() {
  // Closing the multi handle closes its cached connection and whatever it had not read; the
  // cookies live in the easy handle and stay.
  impl_->NewMulti();
}

}  // namespace mirava::engine
