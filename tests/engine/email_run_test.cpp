// Runs that collect e-mail addresses from the organizations' own sites: what each kind of site
// gives, that the directory sees nothing of it, and that a stop or an interruption loses no row
// and writes none twice.
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/organization_row.h"
#include "analysis/text_encoding.h"
#include "base/file_base.h"
#include "base/organization_base.h"
#include "engine/email_search.h"
#include "engine/http_client.h"
#include "output/tab_import.h"
#include "tests/engine/scraper_fixture.h"
#include "tests/support/fake_directory.h"
#include "tests/support/fake_site.h"
#include "tests/support/organization_sites.h"
#include "tests/support/site_pages.h"

namespace mirava::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Wraps a body in a minimal page whose meta tag declares UTF-8, so every served page except the
// windows-1251 one is read as UTF-8.
std::string Html(const std::string& body) {
  return "<html><head><meta charset=\"utf-8\"><title>Сайт</title></head><body>" + body +
         "</body></html>";
}

// The fixture serves a fake directory whose organization pages name the sites a test chooses. Each
// test starts a run, waits until it is gone, then reads the results file and the log.
class EmailRunTest : public ScraperTest {
 protected:
  // A directory of one listing whose organizations name these sites, in this order.
  void ServeDirectory(const std::vector<std::string>& web_sites) {
    // The listing's count text equals the number of sites, so it lists exactly these
    // organizations.
    ListingPageData listing;
    listing.Heading = "Автосервисы";
    listing.Breadcrumb = "Автосервисы";
    listing.CountText = std::to_string(web_sites.size());
    for (std::size_t i = 0; i < web_sites.size(); ++i) {
      // Organizations are numbered from 1, so the page at /org/n/ names web_sites[n-1] and
      // OrgUrl(n) finds its row.
      const std::string path = "/org/" + std::to_string(i + 1) + "/";
      OrganizationPageData data = SampleOrganization(static_cast<std::uint32_t>(i + 1));
      data.WebSite = web_sites[i];
      data.WebSiteViaRedirect = false;
      directory->Serve(path, FakeResponse::Page(OrganizationPage(data)));
      listing.CardLinks.push_back(directory->Url(path));
    }
    // The listing is served at the city's URL followed by the category's path, which is where a
    // run selecting both will look.
    directory->Serve("/barnaul/autoservice/", FakeResponse::Page(ListingPage(listing)));
    window.AddCity("Барнаул", directory->Url("/barnaul"), true);
    window.AddCategory("Автосервисы", std::string("/autoservice/"), true);
  }

  // Three seconds is the default page timeout. Tests that must fail a site quickly pass a shorter
  // one.
  engine::RunEnvironment SiteEnvironment(std::chrono::milliseconds page_timeout = 3s) {
    engine::RunEnvironment environment = Environment();
    environment.SiteFetch.PageTimeout = page_timeout;
    // No test asks a real resolver: one name stands for a host in the operator's office.
    environment.SiteFetch.Resolve = [](const std::string& host) {
      platform::HostLookup lookup;
      // office.test resolves to a private address, so a run must refuse it without connecting.
      // Every other name gets a failure text and no address.
      if (host == "office.test") {
        lookup.Addresses.push_back(*platform::ParseIpAddress("192.168.1.5"));
      } else {
        lookup.Failure = "в тестах имена не разрешаются";
      }
      return lookup;
    };
    return environment;
  }

  // The base request with only CollectEmails changed. Passing false gives the run without sites
  // that the directory comparison needs.
  engine::RunRequest EmailRequest(bool collect = true) {
    engine::RunRequest request = Request();
    request.CollectEmails = collect;
    return request;
  }

  // The e-mail column of every row, by the row's link; the file's header is checked on the way.
  std::map<std::string, std::string> EmailsByLink(const std::string& path) const {
    std::string bytes = ReadFileBytes(path);
    // Every results file must begin with the UTF-8 byte order mark, then the header line that
    // includes the e-mail column, ending in CRLF.
    EXPECT_TRUE(bytes.starts_with(std::string(analysis::kUtf8ByteOrderMark) +
                                  analysis::HeaderLineWithEmail() + "\r\n"));
    // The mark is removed before parsing so that it does not become part of the header's first
    // field.
    bytes.erase(0, analysis::kUtf8ByteOrderMark.size());
    std::map<std::string, std::string> emails;
    const std::vector<output::TabRecord> records = output::ReadTabRecords(bytes);
    // Record 0 is the header, so rows start at index 1.
    for (std::size_t i = 1; i < records.size(); ++i) {
      // A row has one field more than the base columns, the e-mail column at the end. The row's
      // first field is its link.
      EXPECT_EQ(records[i].size(), analysis::kColumnCount + 1) << records[i].front();
      if (records[i].size() == analysis::kColumnCount + 1) {
        // The same link appearing twice means a row was written twice, which the stop and continue
        // test must rule out.
        EXPECT_FALSE(emails.contains(records[i].front())) << "twice: " << records[i].front();
        emails[records[i].front()] = records[i].back();
      }
    }
    return emails;
  }

  std::string OrgUrl(int n) const { return directory->Url("/org/" + std::to_string(n) + "/"); }

  // A fresh directory site for each test, whose Paths() add up across every run in that test.
  std::unique_ptr<FakeSite> directory = std::make_unique<FakeSite>();
};

// Twelve organizations, one kind of site each. The run must turn each site into the expected
// e-mail column, skip the sites it refuses, search a shared site once, and log one summary.
TEST_F(EmailRunTest, EachKindOfSiteGivesItsColumn) {
  FakeSite mailto;
  // The mailto address has upper case and a query, and the text repeats it in lower case. The
  // expected column keeps each address once, in lower case, joined by a comma and a space.
  mailto.Serve("/", FakeResponse::Page(Html(
                        "<a href=\"mailto:Info@Firma-Odin.ru?subject=Заказ\">Написать</a>"
                        "<p>Отдел продаж: sales@firma-odin.ru, директор: info@firma-odin.ru</p>")));
  FakeSite contacts;
  // The address is only on the contacts page that the home page links to, so the search has to
  // follow a link on the same site.
  contacts.Serve("/", FakeResponse::Page(Html("<a href=\"/kontakty/\">Контакты</a>")));
  contacts.Serve("/kontakty/", FakeResponse::Page(Html("<p>Почта: zakaz@avto-dva.ru</p>")));
  FakeSite obfuscated;
  // The "[at]" spelling is expected back as a real address, pochta@tri-servis.ru.
  obfuscated.Serve("/", FakeResponse::Page(Html("<p>pochta [at] tri-servis.ru</p>")));
  FakeSite cp1251;
  cp1251.Serve("/", FakeResponse::Page(analysis::Utf16ToWindows1251(analysis::Utf8ToUtf16(
                        "<html><head><meta charset=\"windows-1251\"></head><body>Пишите: master "
                        "собака chetyre.ru</body></html>"))));
  FakeSite image_only;
  image_only.Serve("/", FakeResponse::Page(Html("<img src=\"/img/logo@2x.png\">")));
  FakeSite redirected;
  // A 301 to /ru/ on the same site is followed, and the mailto link there fills the column.
  redirected.Serve("/", FakeResponse::Redirect(redirected.Url("/ru/"), 301));
  redirected.Serve("/ru/", FakeResponse::Page(Html("<a href=\"mailto:info@pyat.ru\">info</a>")));
  FakeSite robots;
  // The robots.txt disallows everything, so the address on the home page must never be read.
  robots.Serve("/robots.txt", FakeResponse::Page("User-agent: *\r\nDisallow: /\r\n"));
  robots.Serve("/", FakeResponse::Page(Html("secret@shest.ru")));
  FakeSite silent;
  // The silent site holds every request for 30s, far past the 500ms page timeout given to the run
  // below.
  silent.SetFallback(FakeResponse::Silence(30s));

  ServeDirectory({mailto.Origin() + "/", contacts.Origin() + "/", obfuscated.Origin() + "/",
                  cp1251.Origin() + "/", image_only.Origin() + "/", redirected.Origin() + "/",
                  robots.Origin() + "/", silent.Origin() + "/", "http://10.20.30.40/",
                  "http://office.test:" + std::to_string(mailto.Port()) + "/",
                  "https://vk.com/club1", mailto.Origin() + "/uslugi/"});
  window.SetLimit(4);

  // The short 500ms page timeout keeps the silent site's cost small.
  auto run = StartRun(SiteEnvironment(500ms), EmailRequest());
  ASSERT_TRUE(WaitUntilGone(run));

  const std::map<std::string, std::string> emails = EmailsByLink(ResultsPath());
  const std::map<std::string, std::string> expected = {
      {OrgUrl(1), "info@firma-odin.ru, sales@firma-odin.ru"},
      {OrgUrl(2), "zakaz@avto-dva.ru"},
      {OrgUrl(3), "pochta@tri-servis.ru"},
      {OrgUrl(4), "master@chetyre.ru"},
      {OrgUrl(5), ""},
      {OrgUrl(6), "info@pyat.ru"},
      {OrgUrl(7), ""},
      {OrgUrl(8), ""},
      {OrgUrl(9), ""},
      {OrgUrl(10), ""},
      {OrgUrl(11), ""},
      // Another page of the first site: the site is searched once and both get its answer.
      {OrgUrl(12), "info@firma-odin.ru, sales@firma-odin.ru"}};
  EXPECT_EQ(emails, expected);

  EXPECT_THAT(robots.Paths(), ElementsAre("/robots.txt")) << "robots.txt forbids the rest";
  EXPECT_THAT(silent.Paths(), ElementsAre("/robots.txt"))
      << "a site that never answers costs its time-out once";
  // The mailto site serves organizations 1 and 12 and is also behind office.test's port. It still
  // sees only one robots.txt and one home page, because office.test is refused as private before
  // any connection.
  EXPECT_EQ(mailto.Paths(), (std::vector<std::string>{"/robots.txt", "/"}));
  // Every request to an organization's site carries the site user agent and no Referer header.
  for (const RecordedRequest& request : mailto.Requests()) {
    EXPECT_EQ(request.Header("User-Agent").value_or(""), engine::kSiteUserAgent);
    EXPECT_FALSE(request.Header("Referer")) << "the directory's referer stays the directory's";
  }

  const std::string log = ReadLogAsUtf8(LogPath());
  EXPECT_THAT(log, HasSubstr("E-mail с сайта " + mailto.Origin() + "/: найдено 2"));
  EXPECT_THAT(log, HasSubstr("E-mail с сайта " + image_only.Origin() + "/: не найдено"));
  EXPECT_THAT(log, HasSubstr("E-mail с сайта " + robots.Origin() +
                             "/: " + std::string(engine::kRobotsForbidText)));
  EXPECT_THAT(log, HasSubstr("E-mail с сайта http://10.20.30.40/: " +
                             std::string(engine::kPrivateSiteText)));
  EXPECT_THAT(log, HasSubstr("E-mail с сайта http://office.test:" + std::to_string(mailto.Port()) +
                             "/: " + std::string(engine::kPrivateSiteText)));
  EXPECT_EQ(CountLines("E-mail с сайта https://vk.com"), 0) << "a social page is no own site";
  // Six of eleven: organizations 1, 2, 3, 4, 6 and 12 give addresses. The vk.com page is not
  // counted, which leaves 11 of the 12 organizations.
  EXPECT_EQ(CountLines("E-mail с сайтов: найдены у 6 организаций из 11, чьи сайты проверены"), 1);
  // A single "Заполнено:" line is expected. Its e-mail share is 6 rows with an address out of 12,
  // which is the 50% checked next.
  EXPECT_EQ(CountLines("Заполнено: "), 1);
  EXPECT_THAT(log, HasSubstr(", E-mail 50%"));
}

// The directory gets exactly the requests it gets without e-mails, in the same order.
TEST_F(EmailRunTest, TheDirectorySeesNothingNew) {
  FakeSite own;
  own.Serve("/", FakeResponse::Page(Html("<a href=\"/contacts\">Contacts</a> a@odin.ru")));
  own.Serve("/contacts", FakeResponse::Page(Html("b@odin.ru")));
  std::vector<std::string> sites;
  // Even indexes get the own site and odd indexes get none, so organizations 1, 3 and 5 share one
  // site.
  for (int i = 0; i < 6; ++i) {
    sites.push_back(i % 2 == 0 ? own.Origin() + "/" : "");
  }
  ServeDirectory(sites);

  // Without e-mail collection the own site must get no request at all.
  auto without = StartRun(SiteEnvironment(), EmailRequest(false));
  ASSERT_TRUE(WaitUntilGone(without));
  // The directory's request paths from the plain run, kept to compare with the second run.
  const std::vector<std::string> plain = directory->Paths();
  ASSERT_EQ(own.RequestCount(), 0u);

  auto with = StartRun(SiteEnvironment(), EmailRequest());
  ASSERT_TRUE(WaitUntilGone(with));
  const std::vector<std::string> both = directory->Paths();
  // Paths() keeps the first run's requests, so the second run's requests are exactly the second
  // half.
  ASSERT_EQ(both.size(), 2 * plain.size());
  EXPECT_EQ(std::vector<std::string>(both.begin() + static_cast<long>(plain.size()), both.end()),
            plain);
  // The shared site is searched once: robots.txt, the home page, then the linked /contacts page.
  EXPECT_EQ(own.Paths(), (std::vector<std::string>{"/robots.txt", "/", "/contacts"}));
}

// "стоп" while a site keeps the run's last row waiting ends the run at once; the continued run
// fetches that organization's page again, searches its site and writes its row once.
TEST_F(EmailRunTest, StopDuringSiteWorkEndsAtOnceAndTheContinuedRunWritesTheRowOnceRealTime) {
  FakeSite quick;
  quick.Serve("/", FakeResponse::Page(Html("info@bystro.ru")));
  FakeSite slow;
  slow.SetFallback(FakeResponse::Silence(60s));
  ServeDirectory({quick.Origin() + "/", slow.Origin() + "/"});

  auto run = StartRun(SiteEnvironment(60s), EmailRequest());
  // The test waits until the slow site has been asked and the quick site's log line is written, so
  // the stop lands while the last row waits on a site.
  ASSERT_TRUE(WaitFor([&] { return slow.RequestCount() > 0; }, kRunTimeout));
  ASSERT_TRUE(
      WaitFor([&] { return CountLines("E-mail с сайта " + quick.Origin()) == 1; }, kRunTimeout));
  const auto stopped_at = std::chrono::steady_clock::now();
  With(run, [](engine::TScraper& scraper) { scraper.Stop(); });
  ASSERT_TRUE(WaitUntilGone(run));
  // The stop must end the run in under a second even though the page timeout is 60s.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 1s);
  // Only the first row has been written. The second is held back, not written without its e-mail.
  EXPECT_EQ(EmailsByLink(ResultsPath()),
            (std::map<std::string, std::string>{{OrgUrl(1), "info@bystro.ru"}}));

  // Now the slow site answers, so the continued run can fill organization 2's column.
  slow.SetFallback(FakeResponse::Page(Html("info@medlenno.ru")));
  engine::RunRequest request = Request();
  // The run continues from the results file named after kStartTick. It is built from Request()
  // alone, yet its rows are still expected to carry the e-mail column.
  request.ContinueResultsFile = "data" + std::to_string(kStartTick) + ".tab";
  auto continued = StartRun(SiteEnvironment(), request);
  ASSERT_TRUE(WaitUntilGone(continued));
  EXPECT_EQ(EmailsByLink(ResultsPath()),
            (std::map<std::string, std::string>{{OrgUrl(1), "info@bystro.ru"},
                                                {OrgUrl(2), "info@medlenno.ru"}}));
  EXPECT_EQ(quick.Paths(), (std::vector<std::string>{"/robots.txt", "/"}))
      << "a written row's site is never searched again";
}

// The invented directory with its organizations' own sites, every kind of them: each row gets its
// site's addresses, the base keeps them, and a repeat of only new organizations asks no site.
TEST_F(EmailRunTest, TheInventedDirectorysOwnSitesGiveTheirAddressesAndTheBaseKeepsThem) {
  // A small generated directory with seed 3, whose organizations' sites are served by one fake
  // site.
  DirectoryWithOwnSites served({.Seed = 3, .Size = DirectorySize::Small});
  FakeSite& site = served.Site();
  FakeDirectory& invented = served.Directory();
  window.SelectAllOf(invented, site.Origin());
  window.SetLimit(4);
  // Counts the requests whose Host header contains ".localhost:". Those are the requests made to
  // the organizations' own sites by their generated names.
  const auto site_requests = [&site] {
    std::size_t count = 0;
    for (const RecordedRequest& request : site.Requests()) {
      count += request.Header("Host").value_or("").find(".localhost:") != std::string::npos;
    }
    return count;
  };

  auto run = StartRun(SiteEnvironment(), EmailRequest());
  ASSERT_TRUE(WaitUntilGone(run));

  std::string bytes = ReadFileBytes(ResultsPath());
  bytes.erase(0, analysis::kUtf8ByteOrderMark.size());
  const std::vector<output::TabRecord> records = output::ReadTabRecords(bytes);
  ASSERT_GT(records.size(), 10u);
  std::set<OwnSiteKind> kinds;
  base::FileOrganizationBase organizations(Folder() + std::string(base::kBaseFileName));
  for (std::size_t i = 1; i < records.size(); ++i) {
    const output::TabRecord& row = records[i];
    ASSERT_EQ(row.size(), analysis::kColumnCount + 1);
    const std::string& web_site = row[analysis::kWebSiteColumn];
    std::string expected;
    if (const std::size_t local = web_site.find(".localhost:"); local != std::string::npos) {
      const std::string handle = web_site.substr(7, local - 7);  // after "http://"
      expected = OwnSiteExpectedEmails(handle);
      kinds.insert(OwnSiteKindOf(handle));
    }
    EXPECT_EQ(row.back(), expected) << web_site;
    // The base file must keep the same addresses under the row's link. Here "?" marks a missing
    // entry, so a missing entry cannot match an empty expectation.
    EXPECT_EQ(organizations.FindEmail(row.front()).value_or("?"), expected) << web_site;
  }
  // Kinds are counted only from the handles seen in this run's rows.
  EXPECT_GE(kinds.size(), 6u) << "the directory shows most kinds of sites";
  const std::size_t asked = site_requests();
  EXPECT_GT(asked, 0u);

  engine::RunRequest repeat = EmailRequest();
  // With OnlyNew, every organization is already known, so the site request count must stay where
  // it was.
  repeat.OnlyNew = true;
  auto again = StartRun(SiteEnvironment(), repeat);
  ASSERT_TRUE(WaitUntilGone(again));
  EXPECT_EQ(site_requests(), asked) << "a known organization's site is skipped with its page";
}

}  // namespace
}  // namespace mirava::testing
