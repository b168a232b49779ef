/*
 * Checks HttpClient end to end against local FakeSite servers, over plain HTTP and over TLS with
 * the shared test certificates. It covers the request profile, redirects, cookies, decoding, the
 * body cap, time-outs, certificate checks and how failures map to kinds and Russian texts. The
 * suite's SetUpTestSuite calls InitHttpGlobally once before any HttpClient is built, and
 * QuickOptions gives each client a trust store for the test CA. Two plain TEST cases only call the
 * mapping functions and build no client. The last tests check that FakeSite itself can be
 * destroyed while a client still holds a connection, or has stopped reading.
 */
#include "engine/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_site.h"
#include "tests/support/fake_site_socket.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait_for.h"

namespace mirava::engine {
namespace {

using testing::FakeResponse;
using testing::FakeSite;
using testing::TestCertificates;

// The exact User-Agent the client must send; the profile test compares it byte for byte.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64; rv:109.0) Gecko/20100101 Firefox/115.0";

// Short 5 s connect and read limits, plus a trust store built from the shared test CA, so HTTPS
// fake sites made with TestCertificates::Shared() pass verification. Tests take this copy and
// change single fields. FromFile throws if the file holds no certificates.
HttpClientOptions QuickOptions() {
  HttpClientOptions options;
  options.ConnectTimeoutMs = 5000;
  options.ReadTimeoutMs = 5000;
  options.TrustStore = TlsTrustStore::FromFile(TestCertificates::Shared().CaFile);
  return options;
}

// The seed is fixed at 42, so every run gets the same bytes. Each generator output is masked to
// its low byte. Random bytes barely compress, so deflate makes them larger on the wire than
// decoded.
std::string RandomBytes(std::size_t size) {
  std::mt19937 generator(42);
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(generator() & 0xFF);
  }
  return bytes;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Runs once before the first HttpClientTest, so the global HTTP setup comes before every client
  // in the suite.
  static void SetUpTestSuite() { InitHttpGlobally(); }
};

TEST_F(HttpClientTest, SendsTheRequestProfileOverHttpAndHttps) {
  FakeSite plain;
  FakeSite secure(TestCertificates::Shared());
  // Each pass serves the page afresh and builds its own client. SCOPED_TRACE tags any failure with
  // the site's origin.
  for (FakeSite* site : {&plain, &secure}) {
    SCOPED_TRACE(site->Origin());
    site->Serve("/moskva/kafe/", FakeResponse::Page("<html>страница</html>"));
    HttpClient client(QuickOptions(), site->Url("/moskva/kafe/"));
    std::string body;
    const HttpResult result = client.Get(site->Url("/moskva/kafe/"), body);

    ASSERT_TRUE(result.Ok) << result.FailureText;
    EXPECT_EQ(result.StatusCode, 200);
    EXPECT_EQ(body, "<html>страница</html>");
    const auto requests = site->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.Method, "GET");
    EXPECT_EQ(request.Target, "/moskva/kafe/");
    EXPECT_EQ(request.Version, "HTTP/1.1");
    EXPECT_EQ(request.Header("Accept"), "text/html, */*");
    EXPECT_EQ(request.Header("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(request.Header("User-Agent"), kUserAgent);
    // Referer is the URL given to the constructor, here the same as the requested page.
    EXPECT_EQ(request.Header("Referer"), site->Url("/moskva/kafe/"));
    // Host carries the site's random port after the loopback address.
    EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + std::to_string(site->Port()));
    // The TLS site must negotiate TLSv1.2; a plain request records no TLS version.
    EXPECT_EQ(request.TlsVersion, site == &secure ? "TLSv1.2" : "");
  }
}

// Three requests reach the site: /first, the redirect hop /second, and /third. Every one must
// carry /first as Referer, because it is fixed when the client is built and not changed by
// redirects or later targets.
TEST_F(HttpClientTest, RefererStaysTheAddressTheClientWasMadeFor) {
  FakeSite site;
  site.Serve("/first", FakeResponse::Redirect("/second"));
  site.Serve("/second", FakeResponse::Page("ok"));
  site.Serve("/third", FakeResponse::Page("ok"));
  HttpClient client(QuickOptions(), site.Url("/first"));
  std::string body;
  ASSERT_TRUE(client.Get(site.Url("/first"), body).Ok);
  ASSERT_TRUE(client.Get(site.Url("/third"), body).Ok);
  for (const auto& request : site.Requests()) {
    EXPECT_EQ(request.Header("Referer"), site.Url("/first")) << request.Path;
  }
}

// One client serves every case, so a failed Get must not spoil the next one. An empty reason
// yields the standard phrase, and a custom reason is kept verbatim. The body starts as "left over"
// and must come back empty on failure.
TEST_F(HttpClientTest, ErrorStatusFailsWithTheStatusLineAsReceived) {
  struct Case {
    int status;
    std::string reason;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {404, "", "HTTP/1.1 404 Not Found"},
      {500, "", "HTTP/1.1 500 Internal Server Error"},
      {403, "", "HTTP/1.1 403 Forbidden"},
      {429, "Slow Down Please", "HTTP/1.1 429 Slow Down Please"},
      {304, "", "HTTP/1.1 304 Not Modified"},  // a 3xx without Location is no redirect
  };
  FakeSite site;
  HttpClient client(QuickOptions(), site.Url("/"));
  for (const Case& item : cases) {
    SCOPED_TRACE(item.expected);
    FakeResponse response = FakeResponse::Error(item.status, item.reason);
    // HTTP allows no body on a 304, so the error page body is dropped for that case.
    if (item.status == 304) {
      response.Body.clear();
    }
    site.Serve("/page", response);
    std::string body = "left over";
    const HttpResult result = client.Get(site.Url("/page"), body);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.FailureText, item.expected);
    EXPECT_EQ(result.StatusCode, item.status);
    EXPECT_EQ(body, "");
  }
}

// Trace: /r1 through /r20 each redirect to the next, then /r15 is replaced by a page. Get("/r1")
// asks for /r1 through /r15, which is 15 requests, so 14 redirects are followed. In the second run
// /r15 redirects again. The fifteenth response is returned as it is: Ok, status 302, its own body.
// The count reaches 15 + 15 = 30, and /r16 is never asked for.
TEST_F(HttpClientTest, FollowsFourteenRedirectsAndTakesTheFifteenthAsThePage) {
  FakeSite site;
  // /r1 -> /r2 -> ... ; each redirect response carries its own body.
  for (int i = 1; i <= 20; ++i) {
    FakeResponse hop = FakeResponse::Redirect("/r" + std::to_string(i + 1));
    hop.Body = "redirect body " + std::to_string(i);
    site.Serve("/r" + std::to_string(i), hop);
  }
  site.Serve("/r15", FakeResponse::Page("final page"));
  HttpClient client(QuickOptions(), site.Url("/r1"));
  std::string body;
  HttpResult result = client.Get(site.Url("/r1"), body);
  ASSERT_TRUE(result.Ok) << result.FailureText;
  EXPECT_EQ(body, "final page");
  EXPECT_EQ(site.RequestCount(), 15u);

  // One redirect more: the fifteenth response is itself a redirect and ends the request.
  FakeResponse hop = FakeResponse::Redirect("/r16");
  hop.Body = "redirect body 15";
  site.Serve("/r15", hop);
  result = client.Get(site.Url("/r1"), body);
  ASSERT_TRUE(result.Ok) << result.FailureText;
  EXPECT_EQ(result.StatusCode, 302);
  EXPECT_EQ(body, "redirect body 15");
  EXPECT_EQ(site.RequestCount(), 30u);
  EXPECT_EQ(site.Paths().back(), "/r15");
}

TEST_F(HttpClientTest, RedirectToAnotherSchemeIsRefused) {
  FakeSite site;
  site.Serve("/start", FakeResponse::Redirect("file:///etc/passwd"));
  HttpClient client(QuickOptions(), site.Url("/start"));
  std::string body;
  const HttpResult result = client.Get(site.Url("/start"), body);
  EXPECT_FALSE(result.Ok);
  EXPECT_FALSE(result.FailureText.empty());
  EXPECT_EQ(body, "");
}

// The cookie set on the /login redirect is sent on the /landing hop, even though that hop fails
// with 500. It stays in the client for /later. A second client sends none, so the cookie store
// belongs to each client.
TEST_F(HttpClientTest, KeepsCookiesAcrossRedirectsAndLaterRequests) {
  FakeSite site;
  FakeResponse set_cookie = FakeResponse::Redirect("/landing");
  set_cookie.Headers.emplace_back("Set-Cookie", "session=abc123; Path=/");
  site.Serve("/login", set_cookie);
  site.Serve("/landing", FakeResponse::Error(500));
  site.Serve("/later", FakeResponse::Page("ok"));
  HttpClient client(QuickOptions(), site.Url("/login"));
  std::string body;
  EXPECT_FALSE(client.Get(site.Url("/login"), body).Ok);
  EXPECT_TRUE(client.Get(site.Url("/later"), body).Ok);

  const auto requests = site.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Header("Cookie"), std::nullopt);
  EXPECT_EQ(requests[1].Header("Cookie"), "session=abc123");
  EXPECT_EQ(requests[2].Header("Cookie"), "session=abc123");

  // A new client starts without cookies.
  HttpClient fresh(QuickOptions(), site.Url("/later"));
  EXPECT_TRUE(fresh.Get(site.Url("/later"), body).Ok);
  EXPECT_EQ(site.Requests().back().Header("Cookie"), std::nullopt);
}

TEST_F(HttpClientTest, DecodesGzipAndDeflateBodies) {
  // 5000 repeated bytes compress well, and the Cyrillic tail checks that multi-byte text survives
  // decoding.
  const std::string page = "<html>" + std::string(5000, 'x') + "Кафе</html>";
  for (auto encoding : {FakeResponse::Encoding::Gzip, FakeResponse::Encoding::Deflate}) {
    FakeSite site;
    FakeResponse response = FakeResponse::Page(page);
    response.ContentEncoding = encoding;
    site.Serve("/page", response);
    HttpClient client(QuickOptions(), site.Url("/page"));
    std::string body;
    const HttpResult result = client.Get(site.Url("/page"), body);
    ASSERT_TRUE(result.Ok) << result.FailureText;
    EXPECT_EQ(body, page);
  }
}

// An empty page is still Ok, and the stale output string is overwritten with nothing.
TEST_F(HttpClientTest, EmptyBodyIsASuccess) {
  FakeSite site;
  site.Serve("/empty", FakeResponse::Page(""));
  HttpClient client(QuickOptions(), site.Url("/empty"));
  std::string body = "stale";
  EXPECT_TRUE(client.Get(site.Url("/empty"), body).Ok);
  EXPECT_EQ(body, "");
}

TEST_F(HttpClientTest, ConnectionClosedWithoutResponseSaysGracefully) {
  FakeSite plain;
  FakeSite secure(TestCertificates::Shared());
  for (FakeSite* site : {&plain, &secure}) {
    SCOPED_TRACE(site->Origin());
    // The first request to /page gets a closed connection; the next one gets the page.
    site->ServeSequence("/page", {FakeResponse::Close(), FakeResponse::Page("ok")});
    HttpClient client(QuickOptions(), site->Url("/page"));
    std::string body;
    const HttpResult result = client.Get(site->Url("/page"), body);
    EXPECT_FALSE(result.Ok);
    EXPECT_NE(result.FailureText.find("Gracefully"), std::string::npos) << result.FailureText;
    EXPECT_EQ(result.StatusCode, 0);
    // libcurl did not quietly send it again.
    EXPECT_EQ(site->RequestCount(), 1u);
    // The same client recovers on its next Get.
    EXPECT_TRUE(client.Get(site->Url("/page"), body).Ok);
  }
}

// Connection ids trace reuse. Each of the two failed responses makes the next request open
// connection 2, then 3. After the success at 3, /next reuses connection 3.
TEST_F(HttpClientTest, EveryRequestAfterAFailureOpensANewConnection) {
  FakeSite site;
  site.ServeSequence(
      "/page", {FakeResponse::Error(500), FakeResponse::Error(503), FakeResponse::Page("ok")});
  site.Serve("/next", FakeResponse::Page("ok"));
  HttpClient client(QuickOptions(), site.Url("/page"));
  std::string body;
  EXPECT_FALSE(client.Get(site.Url("/page"), body).Ok);
  EXPECT_FALSE(client.Get(site.Url("/page"), body).Ok);
  EXPECT_TRUE(client.Get(site.Url("/page"), body).Ok);
  // After a success the connection may be kept.
  EXPECT_TRUE(client.Get(site.Url("/next"), body).Ok);
  const auto requests = site.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Connection, 1);
  EXPECT_EQ(requests[1].Connection, 2);
  EXPECT_EQ(requests[2].Connection, 3);
  EXPECT_EQ(requests[3].Connection, 3);
}

// Two stalls: silence before any byte, and a pause after part of a 10000-byte body. Both must end
// with the TimedOut text. The elapsed time of at least 300 ms but under 10 s shows the 300 ms
// ReadTimeoutMs ended the wait, not the site's 20 s stall. One client handles both paths.
TEST_F(HttpClientTest, ReadTimeOutEndsASilentResponse) {
  FakeSite site;
  FakeResponse stall_mid_body = FakeResponse::Page(std::string(10000, 'a'));
  stall_mid_body.StallMidBody = std::chrono::seconds(20);
  site.Serve("/silent", FakeResponse::Silence(std::chrono::seconds(20)));
  site.Serve("/stalls", stall_mid_body);
  HttpClientOptions options = QuickOptions();
  options.ReadTimeoutMs = 300;
  HttpClient client(options, site.Url("/silent"));
  for (const char* path : {"/silent", "/stalls"}) {
    SCOPED_TRACE(path);
    std::string body;
    const auto start = std::chrono::steady_clock::now();
    const HttpResult result = client.Get(site.Url(path), body);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.FailureText, platform::FailureText(platform::Failure::TimedOut));
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
  }
}

// A 150 ms delay stays well inside the 2000 ms read limit, so the page arrives whole.
TEST_F(HttpClientTest, SlowButSteadyResponseIsNoTimeOut) {
  FakeSite site;
  FakeResponse slow = FakeResponse::Page("late but fine");
  slow.Delay = std::chrono::milliseconds(150);
  site.Serve("/slow", slow);
  HttpClientOptions options = QuickOptions();
  options.ReadTimeoutMs = 2000;
  HttpClient client(options, site.Url("/slow"));
  std::string body;
  EXPECT_TRUE(client.Get(site.Url("/slow"), body).Ok);
  EXPECT_EQ(body, "late but fine");
}

// The cap is 4096 bytes. The identity page of 4097 bytes fails with and without a Content-Length.
// The gzip page is 409600 bytes decoded but small compressed, so the decoded size is checked. The
// deflate noise decodes to exactly 4096 but is larger on the wire, and it also fails. The final
// identity page of exactly 4096 bytes succeeds.
TEST_F(HttpClientTest, BodyOverTheCapFailsTheRequest) {
  constexpr std::size_t kCap = 4096;
  struct Case {
    const char* name;
    FakeResponse response;
  };
  FakeResponse plain = FakeResponse::Page(std::string(kCap + 1, 'p'));
  FakeResponse zipped = FakeResponse::Page(std::string(100 * kCap, 'z'));  // small compressed
  zipped.ContentEncoding = FakeResponse::Encoding::Gzip;
  FakeResponse unannounced = plain;  // no Content-Length to refuse it up front
  unannounced.CloseDelimited = true;
  // Exactly the cap once decoded, a little more as sent.
  FakeResponse noise = FakeResponse::Page(RandomBytes(kCap));
  noise.ContentEncoding = FakeResponse::Encoding::Deflate;
  noise.CloseDelimited = true;
  const std::vector<Case> cases = {{"identity", plain},
                                   {"identity without length", unannounced},
                                   {"gzip", zipped},
                                   {"deflate", noise}};

  FakeSite site;
  HttpClientOptions options = QuickOptions();
  options.MaxBodyBytes = kCap;
  HttpClient client(options, site.Url("/big"));
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    site.Serve("/big", item.response);
    std::string body;
    const HttpResult result = client.Get(site.Url("/big"), body);
    EXPECT_FALSE(result.Ok);
    // The failure text names the cap in bytes, and the body is emptied.
    EXPECT_EQ(result.FailureText, "Ответ сайта больше 4096 байт");
    EXPECT_EQ(body, "");
  }
  site.Serve("/big", FakeResponse::Page(std::string(kCap, 'e')));
  std::string body;
  EXPECT_TRUE(client.Get(site.Url("/big"), body).Ok) << "a body of exactly the cap is fine";
  EXPECT_EQ(body.size(), kCap);
}

// 64 * 1024 * 1024 = 67108864 is shown as 64 megabytes, while 1000 stays in bytes.
TEST_F(HttpClientTest, BodyTooLargeTextNamesTheCap) {
  EXPECT_EQ(BodyTooLargeText(64u * 1024 * 1024), "Ответ сайта больше 64 МБ");
  EXPECT_EQ(BodyTooLargeText(1000), "Ответ сайта больше 1000 байт");
}

// With a store built from a different CA, the handshake fails with the TlsFailed text. No request
// reaches the site, so RequestCount stays 0.
TEST_F(HttpClientTest, VerifiesTheServerCertificate) {
  FakeSite site(TestCertificates::Shared());
  site.Serve("/page", FakeResponse::Page("secret"));

  HttpClientOptions other = QuickOptions();
  other.TrustStore = TlsTrustStore::FromFile(TestCertificates::Other().CaFile);
  HttpClient untrusting(other, site.Url("/page"));
  std::string body;
  const HttpResult rejected = untrusting.Get(site.Url("/page"), body);
  EXPECT_FALSE(rejected.Ok);
  EXPECT_EQ(rejected.FailureText, platform::FailureText(platform::Failure::TlsFailed));
  EXPECT_EQ(site.RequestCount(), 0u);

  // The same store serves several clients, one after the other and side by side.
  const auto shared = TlsTrustStore::FromFile(TestCertificates::Shared().CaFile);
  HttpClientOptions options = QuickOptions();
  options.TrustStore = shared;
  HttpClient first(options, site.Url("/page"));
  HttpClient second(options, site.Url("/page"));
  EXPECT_TRUE(first.Get(site.Url("/page"), body).Ok);
  EXPECT_TRUE(second.Get(site.Url("/page"), body).Ok);
  EXPECT_EQ(body, "secret");
}

// Eight threads each build their own client from the same options, and so the same trust store.
// Successes with the right body are counted atomically. All threads are joined before the count is
// read, so the captured site and options outlive them.
TEST_F(HttpClientTest, ClientsOnManyThreadsShareOneStore) {
  FakeSite site(TestCertificates::Shared());
  site.Serve("/page", FakeResponse::Page("shared"));
  const HttpClientOptions options = QuickOptions();
  std::atomic<int> fetched{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      HttpClient client(options, site.Url("/page"));
      std::string body;
      if (client.Get(site.Url("/page"), body).Ok && body == "shared") {
        ++fetched;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(fetched.load(), 8);
}

TEST_F(HttpClientTest, TrustStoreFromAFileWithoutCertificatesThrows) {
  // A missing file and an empty file both throw, because neither yields a certificate.
  EXPECT_THROW(TlsTrustStore::FromFile("/nonexistent/ca.pem"), std::runtime_error);
  EXPECT_THROW(TlsTrustStore::FromFile("/dev/null"), std::runtime_error);
  // System() is non-null and gives back the same object on each call.
  EXPECT_NE(TlsTrustStore::System(), nullptr);
  EXPECT_EQ(TlsTrustStore::System(), TlsTrustStore::System());
}

TEST_F(HttpClientTest, CommonFailuresReadInRussian) {
  // The port of a site that has already been destroyed, used as an address with no listener.
  int closed_port = 0;
  {
    FakeSite gone;
    closed_port = gone.Port();
  }
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port);
  struct Row {
    const char* name;
    std::string url;
    std::string proxy_host;  // empty: direct
    platform::Failure expected;
  };
  // The proxy row aims the proxy at the closed port. The failure is then ProxyFailed rather than
  // ConnectFailed, and the target on port 9 is never reached. Both a malformed URL and an ftp
  // scheme count as BadAddress.
  const Row rows[] = {
      {"refused connection", "http://" + closed + "/page", "", platform::Failure::ConnectFailed},
      {"refusing proxy", "http://127.0.0.1:9/page", "127.0.0.1", platform::Failure::ProxyFailed},
      {"malformed address", "http://[broken/page", "", platform::Failure::BadAddress},
      {"address of another kind", "ftp://127.0.0.1/page", "", platform::Failure::BadAddress},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpClient client(QuickOptions(), "http://127.0.0.1/");
    if (!row.proxy_host.empty()) {
      // The last two proxy fields are left empty.
      client.SetProxy({row.proxy_host, closed_port, "", ""});
    }
    std::string body;
    const HttpResult result = client.Get(row.url, body);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.FailureText, platform::FailureText(row.expected));
    // Status 0 because no HTTP response was ever received.
    EXPECT_EQ(result.StatusCode, 0);
  }
}

// FailureKindOfCurlCode weighs the proxy's status before the libcurl code: 407 or 401 means
// credentials, and 502 means ProxyStatus. A time-out splits on whether the response had begun. A
// direct receive error with no status falls to Other.
TEST(FailureKindTest, ProxyFaultsAreToldFromTheSitesFailures) {
  struct CurlRow {
    int curl_code;
    bool through_proxy;
    long proxy_status;
    bool response_began;
    FailureKind expected;
  };
  const CurlRow curl_rows[] = {
      {CURLE_COULDNT_CONNECT, true, 0, false, FailureKind::ConnectFailed},
      {CURLE_COULDNT_RESOLVE_PROXY, true, 0, false, FailureKind::ConnectFailed},
      {CURLE_COULDNT_CONNECT, true, 407, false, FailureKind::ProxyCredentials},
      {CURLE_RECV_ERROR, true, 401, false, FailureKind::ProxyCredentials},
      {CURLE_COULDNT_CONNECT, true, 502, false, FailureKind::ProxyStatus},
      {CURLE_PROXY, true, 0, false, FailureKind::ProxyStatus},
      {CURLE_OPERATION_TIMEDOUT, true, 0, false, FailureKind::TimedOutBeforeResponse},
      {CURLE_OPERATION_TIMEDOUT, true, 0, true, FailureKind::ClosedDuringResponse},
      {CURLE_GOT_NOTHING, true, 0, false, FailureKind::ClosedWithoutResponse},
      {CURLE_PARTIAL_FILE, true, 0, true, FailureKind::ClosedDuringResponse},
      {CURLE_RECV_ERROR, false, 0, false, FailureKind::Other},
      {CURLE_PEER_FAILED_VERIFICATION, false, 0, false, FailureKind::TlsFailed},
  };
  for (const CurlRow& row : curl_rows) {
    EXPECT_EQ(FailureKindOfCurlCode(row.curl_code, row.through_proxy, row.proxy_status,
                                    row.response_began),
              row.expected)
        << "libcurl code " << row.curl_code << ", proxy status " << row.proxy_status;
  }
  struct StatusRow {
    long status;
    bool through_proxy;
    FailureKind expected;
  };
  // Through a proxy, only 407, 502 and 504 are blamed on the proxy. 403, 404, 429 and 503 stay
  // SiteStatus, and 502 sent directly is SiteStatus too.
  const StatusRow status_rows[] = {
      {407, true, FailureKind::ProxyCredentials}, {502, true, FailureKind::ProxyStatus},
      {504, true, FailureKind::ProxyStatus},      {502, false, FailureKind::SiteStatus},
      {403, true, FailureKind::SiteStatus},       {404, true, FailureKind::SiteStatus},
      {429, true, FailureKind::SiteStatus},       {503, true, FailureKind::SiteStatus},
  };
  for (const StatusRow& row : status_rows) {
    EXPECT_EQ(FailureKindOfStatus(row.status, row.through_proxy), row.expected)
        << row.status << (row.through_proxy ? " through a proxy" : " directly");
  }
  // These kinds describe the site or the transfer, so none counts as a proxy fault.
  for (const FailureKind kind : {FailureKind::SiteStatus, FailureKind::ClosedDuringResponse,
                                 FailureKind::ClosedWithoutResponse, FailureKind::Other}) {
    EXPECT_FALSE(IsProxyFault(kind));
  }
}

// The same kinds, produced by real exchanges with a fresh client per path. A stall after part of
// the body is ClosedDuringResponse, matching the time-out row with response_began set.
TEST_F(HttpClientTest, FailuresCarryTheirKind) {
  FakeSite site;
  site.Serve("/missing", FakeResponse::Error(404));
  site.Serve("/closes", FakeResponse::Close());
  site.Serve("/silent", FakeResponse::Silence(std::chrono::seconds(20)));
  FakeResponse stall_mid_body = FakeResponse::Page(std::string(10000, 'a'));
  stall_mid_body.StallMidBody = std::chrono::seconds(20);
  site.Serve("/stalls", stall_mid_body);
  HttpClientOptions options = QuickOptions();
  options.ReadTimeoutMs = 300;
  const std::pair<const char*, FailureKind> cases[] = {
      {"/missing", FailureKind::SiteStatus},
      {"/closes", FailureKind::ClosedWithoutResponse},
      {"/silent", FailureKind::TimedOutBeforeResponse},
      {"/stalls", FailureKind::ClosedDuringResponse},
  };
  for (const auto& [path, kind] : cases) {
    SCOPED_TRACE(path);
    HttpClient client(options, site.Url(path));
    std::string body;
    const HttpResult result = client.Get(site.Url(path), body);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Kind, kind);
  }
}

TEST(FailureTextTest, TheTableCoversTheCommonFailuresInRussian) {
  using platform::Failure;
  struct Row {
    int curl_code;
    bool through_proxy;
    long proxy_status;
    std::optional<Failure> expected;
  };
  // A 407 proxy status outranks the libcurl code. A connect or resolve failure through a proxy
  // becomes ProxyFailed. A direct receive error has no common failure, so the result is nullopt.
  const Row rows[] = {
      {CURLE_COULDNT_RESOLVE_HOST, false, 0, Failure::HostNotFound},
      {CURLE_COULDNT_CONNECT, false, 0, Failure::ConnectFailed},
      {CURLE_COULDNT_CONNECT, true, 0, Failure::ProxyFailed},
      {CURLE_COULDNT_RESOLVE_PROXY, true, 0, Failure::ProxyFailed},
      {CURLE_PROXY, true, 0, Failure::ProxyFailed},
      {CURLE_PROXY, true, 407, Failure::ProxyCredentials},
      {CURLE_RECV_ERROR, true, 407, Failure::ProxyCredentials},
      {CURLE_OPERATION_TIMEDOUT, false, 0, Failure::TimedOut},
      {CURLE_SSL_CONNECT_ERROR, false, 0, Failure::TlsFailed},
      {CURLE_PEER_FAILED_VERIFICATION, false, 0, Failure::TlsFailed},
      {CURLE_URL_MALFORMAT, false, 0, Failure::BadAddress},
      {CURLE_UNSUPPORTED_PROTOCOL, false, 0, Failure::BadAddress},
      {CURLE_RECV_ERROR, false, 0, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FailureOfCurlCode(row.curl_code, row.through_proxy, row.proxy_status), row.expected)
        << "libcurl code " << row.curl_code;
  }

  struct ErrnoRow {
    int error;
    const char* text;
  };
  // These errno values map to fixed texts. EDQUOT shares the disk-full text, and EACCES and EPERM
  // share one text.
  const ErrnoRow errno_rows[] = {
      {ENOSPC, "Нет места на диске"},
#ifdef EDQUOT  // not in every C library (mingw's has none)
      {EDQUOT, "Нет места на диске"},
#endif
      {EROFS, "Папка доступна только для чтения"},
      {EACCES, "Нет прав доступа к файлу или папке"},
      {EPERM, "Нет прав доступа к файлу или папке"},
  };
  for (const ErrnoRow& row : errno_rows) {
    EXPECT_EQ(platform::SystemErrorText(row.error), row.text) << std::strerror(row.error);
  }
  // Any errno outside the table comes back as strerror gives it.
  EXPECT_EQ(platform::SystemErrorText(ENOENT), std::strerror(ENOENT))
      << "the rest as the system says";

  // Every kind has a Russian text, and none of them could set off a rule that reads the text.
  for (const Failure failure :
       {Failure::HostNotFound, Failure::ConnectFailed, Failure::TimedOut, Failure::TlsFailed,
        Failure::ProxyFailed, Failure::ProxyCredentials, Failure::BadAddress, Failure::DiskFull,
        Failure::ReadOnlyFolder, Failure::NoPermission}) {
    const std::string text(platform::FailureText(failure));
    ASSERT_FALSE(text.empty());
    // In UTF-8, the letters from U+0400 to U+04FF start with byte 0xD0 or 0xD1, so a first byte of
    // at least 0xD0 means the text opens with a Cyrillic letter.
    EXPECT_GE(static_cast<unsigned char>(text[0]), 0xD0u) << text << ": not Cyrillic";
    // No failure text may contain a phrase that another rule searches for in failure texts.
    for (const char* rule_text : {"403 Forbidden", "Not Found", "Gracefully", "retry", "ERROR"}) {
      EXPECT_EQ(text.find(rule_text), std::string::npos) << text;
    }
  }
}

// The test site must go while a client still keeps its connection open: Winsock's shutdown does
// not end a receive that already waits, and a site that waited for the client would hang the test
// program on Windows. Bounded, so a site that waits fails the test instead of hanging it.
// Destroys the site on a thread of its own; false when that took longer than `limit` (the
// thread is then left to end with the process).
bool SiteGoesWithin(std::unique_ptr<FakeSite> site, std::chrono::seconds limit) {
  // Shared ownership keeps the flag alive if the thread is detached and sets it after this
  // function has returned.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  // The site is moved into the thread, so its destructor runs there and cannot block the caller.
  std::thread destroy([site = std::move(site), gone]() mutable {
    site.reset();
    gone->store(true);
  });
  // Polls until the site is gone or the limit passes.
  if (!testing::WaitFor([&gone] { return gone->load(); }, limit)) {
    // Joining would block on the stuck destructor, so the thread is left running.
    destroy.detach();
    return false;
  }
  // The flag is already set, so this join returns at once.
  destroy.join();
  return true;
}

// A client the product never is: it asks for a page and then reads nothing, its connection
// left open until it goes.
class ClientThatStopsReading {
 public:
  // Connects to the site's loopback port. If that fails, the object holds no socket and Sent()
  // stays false. The request is the smallest valid HTTP/1.1 GET, and the object never reads the
  // answer.
  ClientThatStopsReading(int port, bool tls) : socket_(testing::site_socket::ConnectToLoopback(port)) {
    if (socket_ == testing::site_socket::kNoSocket) {
      return;
    }
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (tls) {
      // No verify mode is set, and OpenSSL's client default does not check the peer, so the
      // handshake completes with the test certificate.
      context_ = SSL_CTX_new(TLS_client_method());
      ssl_ = SSL_new(context_);
      SSL_set_fd(ssl_, static_cast<int>(socket_));
      // Sent only if both the handshake and the write succeed.
      sent_ = SSL_connect(ssl_) == 1 &&
              SSL_write(ssl_, request.data(), static_cast<int>(request.size())) > 0;
    } else {
      // Plain HTTP counts as sent only when every byte of the request went out.
      sent_ = testing::site_socket::Send(socket_, request.data(), request.size()).Bytes ==
              request.size();
    }
  }
  // SSL_free and SSL_CTX_free do nothing on null, so a plain or failed client is handled too. The
  // SSL object is freed before its context, and the socket is closed last.
  ~ClientThatStopsReading() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    if (socket_ != testing::site_socket::kNoSocket) {
      testing::site_socket::Close(socket_);
    }
  }
  // Copying would free the same handles and socket twice.
  ClientThatStopsReading(const ClientThatStopsReading&) = delete;
  ClientThatStopsReading& operator=(const ClientThatStopsReading&) = delete;
  bool Sent() const { return sent_; }

 private:
  testing::site_socket::Socket socket_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  bool sent_ = false;
};

// The page is far larger than what the system buffers, so the site's write waits on the client.
TEST_F(HttpClientTest, TheTestSiteGivesUpAClientThatStopsReadingRealTime) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    auto site = tls ? std::make_unique<FakeSite>(TestCertificates::Shared())
                    : std::make_unique<FakeSite>();
    // 32 MiB is far more than the socket buffers hold, so the site's write blocks on a client that
    // reads nothing.
    site->Serve("/", FakeResponse::Page(std::string(32 * 1024 * 1024, 'a')));

    ClientThatStopsReading stuck(site->Port(), tls);
    ASSERT_TRUE(stuck.Sent());
    // Wait until the site has parsed the request, so the timer starts only once it is writing.
    ASSERT_TRUE(site->WaitForRequests(1, std::chrono::seconds(20)));
    const auto asked = std::chrono::steady_clock::now();
    // The 20 s wait is only a bound. The following check demands the connection be dropped within
    // 5 s.
    EXPECT_TRUE(testing::WaitFor([&] { return site->OpenConnectionCount() == 0; },
                                 std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5))
        << "a client that reads nothing costs the site about a second";

    // The site's end does not wait for a client stuck in the middle of an answer either.
    ClientThatStopsReading second(site->Port(), tls);
    ASSERT_TRUE(second.Sent());
    ASSERT_TRUE(site->WaitForRequests(2, std::chrono::seconds(20)));
    const auto ending = std::chrono::steady_clock::now();
    ASSERT_TRUE(SiteGoesWithin(std::move(site), std::chrono::seconds(20)))
        << "the site waited for a client that stopped reading";
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(5));
  }
}

TEST_F(HttpClientTest, TheTestSiteGoesWhileAClientKeepsItsConnectionOpen) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    auto site = tls ? std::make_unique<FakeSite>(TestCertificates::Shared())
                    : std::make_unique<FakeSite>();
    site->Serve("/", FakeResponse::Page("<html>страница</html>"));
    HttpClient client(QuickOptions(), site->Url("/"));
    std::string body;
    // After a success the client keeps its connection open for reuse, so the site is destroyed
    // while that connection is still live. The client itself goes only at the end of the pass.
    ASSERT_TRUE(client.Get(site->Url("/"), body).Ok);  // the connection stays for the next request

    EXPECT_TRUE(SiteGoesWithin(std::move(site), std::chrono::seconds(20)))
        << "the site waited for a client that keeps its connection open";
  }
}

}  // namespace
}  // namespace mirava::engine
