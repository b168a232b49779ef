// Whole runs that collect e-mails from the organizations' own sites, direct at interval 0 on a
// local site.
//
// The cost of e-mails: the demo directory, whose organizations' sites each answer every request
// in 200 ms, crawled without and with e-mails, alternated round after round in fresh folders.
// Medians of the wall time to the outcome line and their ratio (goal at most 1.2).
//
// A site that never answers: thirty organizations of one listing name the same silent site. The
// run with e-mails should take the site's time-out once (15 s), not once per organization.
//
//   bench_email_run             3 rounds of the cost (about 5 minutes)
//   bench_email_run --rounds=N
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/timed_run.h"
#include "engine/scraper.h"
#include "platform/named_lock.h"
#include "tests/support/fake_directory.h"
#include "tests/support/fake_site.h"
#include "tests/support/site_pages.h"

namespace {

using namespace mirava;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kPageBytes = 24 * 1024;  // as the demo site serves its pages
constexpr int kThreads = 3;
constexpr int kSilentSiteOrganizations = 30;

int g_rounds = 3;

// One run of `selection` into a fresh folder; the seconds to its outcome line.
double RunOnce(benchmark::State& state, engine::RunRequest selection, bool emails,
               long long expected_rows) {
  selection.Folder = bench::FreshFolder(emails ? "mirava-emails-on" : "mirava-emails-off");
  selection.ThreadsLimit = kThreads;
  selection.IntervalSec = 0;
  selection.CollectEmails = emails;
  engine::RunEnvironment environment = bench::BenchEnvironment();
  const bench::TimedRun run = bench::RunToEnd(environment, selection);
  if (run.Events->Rows() != expected_rows) {
    state.SkipWithError("a run did not write every organization");
  }
  std::error_code ignored;
  fs::remove_all(selection.Folder, ignored);
  fs::remove(platform::NamedLockPath(environment.RequestMutexName), ignored);
  return run.Seconds;
}

void BM_EmailsCost(benchmark::State& state) {
  testing::DirectoryWithOwnSites served({.Seed = 5,
                                         .Size = testing::DirectorySize::Demo,
                                         .PageBytes = kPageBytes,
                                         .OwnSiteDelay = 200ms});
  testing::FakeSite& site = served.Site();
  const testing::FakeDirectory& directory = served.Directory();
  engine::RunRequest selection;
  for (std::size_t city = 0; city < directory.Cities().size(); ++city) {
    selection.Cities.push_back(directory.CityValue(site.Origin(), city));
  }
  for (const testing::DirectoryCategory& category : directory.Categories()) {
    selection.Categories.push_back(category.Path);
  }
  const auto organizations = static_cast<long long>(directory.Organizations().size());
  state.SetLabel("demo directory, sites answer in 200 ms, " + std::to_string(kThreads) +
                 " threads, " + std::to_string(g_rounds) + " rounds");
  for (auto _ : state) {
    std::vector<double> without, with;
    for (int round = 0; round < g_rounds; ++round) {
      // Alternating which goes first evens out a machine whose load drifts.
      for (const bool emails : {round % 2 == 0, round % 2 != 0}) {
        (emails ? with : without).push_back(RunOnce(state, selection, emails, organizations));
      }
    }
    const double off = bench::Median(without);
    const double on = bench::Median(with);
    state.SetIterationTime(off + on);
    state.counters["organizations"] = static_cast<double>(organizations);
    state.counters["without_s"] = off;
    state.counters["with_s"] = on;
    state.counters["ratio"] = on / off;
  }
}

void BM_SilentSiteCostsItsTimeOutOnce(benchmark::State& state) {
  testing::FakeSite directory;
  testing::FakeSite silent;
  silent.SetFallback(testing::FakeResponse::Silence(10min));
  testing::ListingPageData listing;
  listing.Heading = "Автосервисы";
  listing.Breadcrumb = "Автосервисы";
  listing.CountText = std::to_string(kSilentSiteOrganizations);
  for (int n = 0; n < kSilentSiteOrganizations; ++n) {
    testing::OrganizationPageData organization =
        testing::SampleOrganization(static_cast<std::uint32_t>(n));
    organization.WebSite = silent.Url("/firma-" + std::to_string(n) + "/");
    organization.WebSiteViaRedirect = false;
    const std::string path = "/org/" + std::to_string(n + 1) + "/";
    directory.Serve(path, testing::FakeResponse::Page(testing::OrganizationPage(organization)));
    listing.CardLinks.push_back(directory.Url(path));
  }
  directory.Serve("/barnaul/autoservice/",
                  testing::FakeResponse::Page(testing::ListingPage(listing)));
  engine::RunRequest selection;
  selection.Cities.push_back(directory.Url("/barnaul/"));
  selection.Categories.push_back("autoservice/");
  state.SetLabel(std::to_string(kSilentSiteOrganizations) +
                 " organizations name one site that never answers");
  for (auto _ : state) {
    const double off = RunOnce(state, selection, false, kSilentSiteOrganizations);
    const double on = RunOnce(state, selection, true, kSilentSiteOrganizations);
    state.SetIterationTime(on);
    state.counters["without_s"] = off;
    state.counters["with_s"] = on;
    state.counters["site_requests"] = static_cast<double>(silent.RequestCount());
    state.counters["time_out_s"] =
        std::chrono::duration<double>(engine::timings::kSitePageTimeout).count();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments = bench::TakeRoundsOption(argc, argv, g_rounds);
  int count = static_cast<int>(arguments.size());
  benchmark::RegisterBenchmark("BM_EmailsCost", BM_EmailsCost)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_SilentSiteCostsItsTimeOutOnce", BM_SilentSiteCostsItsTimeOutOnce)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::Initialize(&count, arguments.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
