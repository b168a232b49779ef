// One organization's site searched for e-mail addresses, and what makes a site: which "Сайт"
// values name one, which links stay on it, which addresses are never connected to. The sites
// here are hostile on purpose: every bound must hold.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/email_search.h"
#include "engine/http_client.h"
#include "engine/site_address.h"
#include "engine/tls_trust_store.h"
#include "tests/support/fake_site.h"
#include "tests/support/test_certificates.h"

namespace mirava::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// One site-value case: the value to test, the expected home URL, and the expected key. A null Home
// means the value names no site.
struct SiteValueCase {
  const char* Value;
  const char* Home;  // nullptr: no site
  const char* Key;
};

TEST(OrganizationSiteTest, OnlyOwnHttpSitesAreSites) {
  const SiteValueCase cases[] = {
      {"https://Firma.RU/uslugi/", "https://firma.ru/", "firma.ru"},
      {"http://www.firma.ru:8080/x?y=1", "http://www.firma.ru:8080/", "firma.ru:8080"},
      {"https://firma.ru:443/", "https://firma.ru/", "firma.ru"},
      {"http://[::1]:8080/", "http://[::1]:8080/", "::1:8080"},
      {"https://vk.com/club1", nullptr, nullptr},
      {"https://m.vk.com/club1", nullptr, nullptr},
      {"https://t.me/firma", nullptr, nullptr},
      {"https://wa.me/79130000000", nullptr, nullptr},
      {"https://mirava.ru/org/1/", nullptr, nullptr},
      {"ftp://firma.ru/", nullptr, nullptr},
      {"firma.ru", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"https://", nullptr, nullptr},
  };
  for (const SiteValueCase& c : cases) {
    const std::optional<engine::OrganizationSite> site = engine::OrganizationSiteOf(c.Value, {});
    ASSERT_EQ(site.has_value(), c.Home != nullptr) << c.Value;
    if (site) {
      EXPECT_EQ(site->Home, c.Home) << c.Value;
      EXPECT_EQ(site->Key, c.Key) << c.Value;
    }
  }
  // An international name is a site like any; the directory's own site is no one's.
  EXPECT_EQ(engine::OrganizationSiteOf("https://Автосервис.рф/", {})->Key, "автосервис.рф");
  EXPECT_FALSE(engine::OrganizationSiteOf("http://127.0.0.1:8080/", {"127.0.0.1:8080"}));
  EXPECT_TRUE(engine::OrganizationSiteOf("http://127.0.0.1:8081/", {"127.0.0.1:8080"}));

  const engine::OrganizationSite firma = *engine::OrganizationSiteOf("http://firma.ru/", {});
  EXPECT_TRUE(engine::IsOnSite(firma, "https://www.firma.ru/kontakty/"));
  EXPECT_TRUE(engine::IsOnSite(firma, "http://FIRMA.ru/"));
  EXPECT_FALSE(engine::IsOnSite(firma, "http://firma.ru:8080/"));
  EXPECT_FALSE(engine::IsOnSite(firma, "http://shop.firma.ru/"));
  EXPECT_FALSE(engine::IsOnSite(firma, "http://firma.ru.evil.com/"));

  // Relative links resolve against the page and lose their fragment. A scheme-relative link takes
  // the page's scheme, and a mailto link gives no URL.
  EXPECT_EQ(engine::ResolveLink("https://a.ru/x/y", "../kontakty#top"), "https://a.ru/kontakty");
  EXPECT_EQ(engine::ResolveLink("https://a.ru/x/", "//b.ru/c"), "https://b.ru/c");
  EXPECT_FALSE(engine::ResolveLink("https://a.ru/", "mailto:info@a.ru"));
  // The fragment is dropped, and an empty path becomes "/".
  EXPECT_EQ(engine::PathAndQuery("https://a.ru/k?x=1#f"), "/k?x=1");
  EXPECT_EQ(engine::PathAndQuery("https://a.ru"), "/");
}

TEST(OrganizationSiteTest, PrivateNetworksAreKnownLoopbackIsNot) {
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.1", true},        {"172.16.0.1", true},     {"172.31.255.255", true},
      {"172.32.0.1", false},     {"192.168.1.1", true},    {"169.254.10.1", true},
      {"0.0.0.0", true},         {"127.0.0.1", false},     {"127.0.0.2", false},
      {"8.8.8.8", false},        {"fc00::1", true},        {"fd12:3456::1", true},
      {"fe80::1", true},         {"::1", false},           {"2a00:1450::1", false},
      {"::ffff:10.0.0.1", true}, {"::ffff:8.8.8.8", false}};
  for (const auto& [text, is_private] : cases) {
    const std::optional<platform::IpAddress> address = platform::ParseIpAddress(text);
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(engine::IsPrivateNetworkAddress(*address), is_private) << text;
  }
  EXPECT_TRUE(engine::IsLoopbackAddress(*platform::ParseIpAddress("127.0.0.5")));
  EXPECT_TRUE(engine::IsLoopbackAddress(*platform::ParseIpAddress("::1")));
  // Host names and incomplete IPv4 texts do not parse as addresses.
  EXPECT_FALSE(platform::ParseIpAddress("firma.ru"));
  EXPECT_FALSE(platform::ParseIpAddress("10.0.0"));
}

// Search passes no excluded keys and no proxy. It shares the stop flag and settings, which a test
// may change before calling it.
class EmailSearchTest : public ::testing::Test {
 protected:
  engine::EmailSearchResult Search(const std::string& site_value) {
    return engine::SearchSiteForEmails(*engine::OrganizationSiteOf(site_value, {}), {}, stop,
                                       settings);
  }

  std::atomic<bool> stop{false};
  engine::SiteFetchSettings settings = [] {
    engine::SiteFetchSettings fetch;
    fetch.PageTimeout = 2s;
    // Every name fails to resolve unless a test installs its own resolver.
    fetch.Resolve = [](const std::string&) {
      return platform::HostLookup{{}, "в тестах имена не разрешаются"};
    };
    return fetch;
  }();
};

TEST_F(EmailSearchTest, OversizedAndCompressedBombPagesFailWithinTheirBound) {
  FakeSite endless;
  // A 3 MiB page with the address at its very end must fail without reporting that address.
  endless.Serve("/", FakeResponse::Page(std::string(3 * 1024 * 1024, 'a') + " a@odin.ru"));
  const engine::EmailSearchResult too_long = Search(endless.Origin() + "/");
  EXPECT_TRUE(too_long.Failure);
  EXPECT_TRUE(too_long.Emails.empty());

  FakeSite bomb;
  // Twenty MiB of zeros compress to very little. Unpacking must still stop at the bound, and no
  // page counts as read.
  FakeResponse compressed = FakeResponse::Page(std::string(20 * 1024 * 1024, '\0'));
  compressed.ContentEncoding = FakeResponse::Encoding::Gzip;
  bomb.Serve("/", compressed);
  const engine::EmailSearchResult unpacked = Search(bomb.Origin() + "/");
  EXPECT_TRUE(unpacked.Failure);
  EXPECT_EQ(unpacked.PagesRead, 0);
}

TEST_F(EmailSearchTest, RedirectsGoRoundAtMostFiveTimesAndNeverOffTheSite) {
  FakeSite loop;
  loop.Serve("/", FakeResponse::Redirect("/a"));
  loop.Serve("/a", FakeResponse::Redirect("/"));
  const engine::EmailSearchResult circling = Search(loop.Origin() + "/");
  EXPECT_THAT(circling.Failure.value_or(""), HasSubstr("переадресаций"));
  // Seven requests: robots.txt, the first page, then five redirects before the failure.
  EXPECT_EQ(loop.RequestCount(), 1u + 1u + 5u) << "robots.txt, the page, five redirects";

  FakeSite elsewhere;
  elsewhere.Serve("/", FakeResponse::Page("stolen@other.ru"));
  FakeSite leaving;
  // A redirect to a different site is refused, and that site is never contacted.
  leaving.Serve("/", FakeResponse::Redirect(elsewhere.Url("/")));
  const engine::EmailSearchResult left = Search(leaving.Origin() + "/");
  EXPECT_EQ(left.Failure.value_or(""), engine::kRedirectRefusedText);
  EXPECT_EQ(elsewhere.RequestCount(), 0u);

  FakeSite to_office;
  // A redirect to a private address literal is refused with the same text.
  to_office.Serve("/", FakeResponse::Redirect("http://10.1.2.3/"));
  EXPECT_EQ(Search(to_office.Origin() + "/").Failure.value_or(""), engine::kRedirectRefusedText);
}

TEST_F(EmailSearchTest, TlsIsVerifiedAndABrokenCertificateIsAFailure) {
  // The trust store holds only the test CA. The site whose certificate comes from elsewhere must
  // fail before any request reaches it.
  settings.TrustStore = engine::TlsTrustStore::FromFile(TestCertificates::Shared().CaFile);
  FakeSite trusted(TestCertificates::Shared());
  trusted.Serve("/", FakeResponse::Page("<a href=\"mailto:tls@odin.ru\">"));
  const engine::EmailSearchResult good = Search(trusted.Origin() + "/");
  EXPECT_THAT(good.Emails, ElementsAre("tls@odin.ru"));

  FakeSite stranger(TestCertificates::Other());
  stranger.Serve("/", FakeResponse::Page("<a href=\"mailto:tls@odin.ru\">"));
  const engine::EmailSearchResult refused = Search(stranger.Origin() + "/");
  EXPECT_TRUE(refused.Failure);
  EXPECT_TRUE(refused.Emails.empty());
  EXPECT_EQ(stranger.RequestCount(), 0u) << "nothing is sent over a connection not trusted";
}

TEST_F(EmailSearchTest, ANameThatResolvesIntoThePrivateNetworkIsNeverAsked) {
  settings.Resolve = [](const std::string& host) {
    platform::HostLookup lookup;
    lookup.Addresses.push_back(*platform::ParseIpAddress("8.8.8.8"));
    if (host == "office.test") {
      lookup.Addresses.push_back(*platform::ParseIpAddress("192.168.0.7"));
    }
    return lookup;
  };
  const engine::EmailSearchResult office = Search("http://office.test/");
  EXPECT_EQ(office.Failure.value_or(""), engine::kPrivateSiteText);
  EXPECT_EQ(Search("http://[fd00::5]/").Failure.value_or(""), engine::kPrivateSiteText);
}

// Through a proxy the site is asked by the proxy alone: its host is still checked, and it is
// never pinned or connected to from here.
TEST_F(EmailSearchTest, ThroughAProxyTheProxyAsksTheSite) {
  // The site's name resolves only to a public address, so the host check passes, but the
  // connection goes to the proxy.
  settings.Resolve = [](const std::string& host) {
    platform::HostLookup lookup;
    if (host == "firma-odin.ru") {
      lookup.Addresses.push_back(*platform::ParseIpAddress("203.0.113.5"));
    }
    return lookup;
  };
  FakeSite proxy;  // a plain-HTTP proxy request reaches it in absolute form
  proxy.Serve("/", FakeResponse::Page("<a href=\"mailto:proxy@firma-odin.ru\">"));
  engine::ProxySettings through;
  through.Host = "127.0.0.1";
  through.Port = proxy.Port();
  const engine::EmailSearchResult result = engine::SearchSiteForEmails(
      *engine::OrganizationSiteOf("http://firma-odin.ru/", {}), through, stop, settings);
  EXPECT_THAT(result.Emails, ElementsAre("proxy@firma-odin.ru"));
  std::vector<std::string> targets;
  for (const RecordedRequest& request : proxy.Requests()) {
    targets.push_back(request.Target);
  }
  // The proxy receives absolute-form targets, robots.txt first, and the site itself is never
  // connected to.
  EXPECT_THAT(targets, ElementsAre("http://firma-odin.ru/robots.txt", "http://firma-odin.ru/"));
}

TEST_F(EmailSearchTest, ADrippingSiteCostsItsPageTimeOutRealTime) {
  // The body trickles in every 20ms, so reads keep succeeding. The whole search must still end
  // near its 500ms page timeout, well under 3s.
  settings.PageTimeout = 500ms;
  FakeSite drip;
  FakeResponse slow = FakeResponse::Page(std::string(2000, 'x'));
  slow.DripEvery = 20ms;
  drip.SetFallback(slow);
  const auto began = std::chrono::steady_clock::now();
  const engine::EmailSearchResult result = Search(drip.Origin() + "/");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_TRUE(result.Failure);
  EXPECT_EQ(drip.RequestCount(), 1u) << "robots.txt failed: nothing more is asked";
}

TEST_F(EmailSearchTest, AStopEndsTheSearchWithinASecondRealTime) {
  // The page timeout is 60s, so only the stop flag can end this search quickly. The stopper sets
  // it once the first request arrives.
  settings.PageTimeout = 60s;
  FakeSite silent;
  silent.SetFallback(FakeResponse::Silence(60s));
  std::thread stopper([&] {
    silent.WaitForRequests(1, 10s);
    stop.store(true);
  });
  const auto began = std::chrono::steady_clock::now();
  const engine::EmailSearchResult result = Search(silent.Origin() + "/");
  const auto took = std::chrono::steady_clock::now() - began;
  stopper.join();
  // The result reports the stop rather than a failure, within 2s of the start.
  EXPECT_TRUE(result.Stopped);
  EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace mirava::testing
