// The health table of the proxies and the rotation that skips the entries it sets aside.
#include "engine/proxy_health.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/proxy_list.h"

namespace mirava::engine {
namespace {

using namespace std::chrono_literals;
using What = ProxyHealthChange::What;

constexpr std::uint32_t kStart = 0xFFFF0000u;  // the tick counter wraps during the tests

TEST(ProxyHealthTest, ThreeFaultsSetAsideThenCoolDownsDoubleUpToTheMaximum) {
  ProxyHealth health;
  ProxyHealthSettings settings;
  settings.MaxCoolDown = 5min;
  health.Configure(settings);
  const std::string entry = "u:p@10.0.0.1:3128";
  std::uint32_t now = kStart;

  // The site's failures neither count nor clear.
  for (const FailureKind kind :
       {FailureKind::ConnectFailed, FailureKind::SiteStatus, FailureKind::ClosedDuringResponse,
        FailureKind::ClosedWithoutResponse, FailureKind::TimedOutBeforeResponse}) {
    EXPECT_FALSE(health.Record(entry, kind, now)) << static_cast<int>(kind);
  }
  const auto set_aside = health.Record(entry, FailureKind::ProxyStatus, now);
  ASSERT_TRUE(set_aside);
  EXPECT_EQ(set_aside->Change, What::SetAside);
  EXPECT_EQ(set_aside->CoolDown, 1min);
  EXPECT_EQ(set_aside->Reason, FailureKind::ProxyStatus);
  EXPECT_EQ(set_aside->ConsecutiveFaults, 3);
  // A request that was under way when it was set aside changes nothing.
  EXPECT_FALSE(health.Record(entry, FailureKind::ConnectFailed, now + 10));

  // Back after each cool-down; every further fault sets it aside at once, for twice as long.
  for (const auto expected : {2min, 4min, 5min, 5min}) {
    EXPECT_FALSE(health.IsUsable(entry, now + 59'999));
    EXPECT_GT(health.WaitFor(entry, now), 0u);
    now += health.WaitFor(entry, now);
    std::optional<ProxyHealthChange> returned;
    EXPECT_TRUE(health.IsUsable(entry, now, &returned));
    ASSERT_TRUE(returned);
    EXPECT_EQ(returned->Change, What::Returned);
    returned.reset();
    EXPECT_TRUE(health.IsUsable(entry, now, &returned));
    EXPECT_FALSE(returned) << "announced once";
    const auto again = health.Record(entry, FailureKind::TimedOutBeforeResponse, now);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->CoolDown, expected);
  }

  // One success clears everything: three faults again before the next setting aside.
  now += health.WaitFor(entry, now);
  EXPECT_TRUE(health.IsUsable(entry, now));
  EXPECT_FALSE(health.Record(entry, FailureKind::None, now));
  EXPECT_FALSE(health.Record(entry, FailureKind::ConnectFailed, now));
  EXPECT_FALSE(health.Record(entry, FailureKind::ConnectFailed, now));
  const auto fresh = health.Record(entry, FailureKind::ProxyCredentials, now);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->CoolDown, 1min);

  const ProxyRecord record = health.Records().at(entry);
  EXPECT_EQ(record.Requests, 15);
  EXPECT_EQ(record.Successes, 1);
  EXPECT_EQ(record.Failures[static_cast<std::size_t>(FailureKind::SiteStatus)], 1);
  EXPECT_EQ(record.ProxyFaults(), 11);
}

TEST(ProxyHealthTest, SuccessOfAnEntryHandedOutWhileSetAsideBringsItBack) {
  ProxyHealth health;
  const std::string entry = "10.0.0.1:3128";
  for (int i = 0; i < 3; ++i) {
    health.Record(entry, FailureKind::ConnectFailed, kStart);
  }
  const auto back = health.Record(entry, FailureKind::None, kStart + 5);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Change, What::Returned);
  EXPECT_TRUE(health.IsUsable(entry, kStart + 6));
}

// Back from its cool-down, an entry gets one request; only its result decides whether the
// rotation hands it to everybody again or sets it aside at once.
TEST(ProxyHealthTest, AnEntryBackFromItsCoolDownEarnsItsPlaceWithOneTrialRequest) {
  const ProxyList list = {"10.0.0.1:3128", "10.0.0.2:3128"};
  const std::string& entry = list[0];
  ProxyRotation rotation;
  ProxyHealth& health = rotation.Health;
  for (int i = 0; i < 3; ++i) {
    health.Record(entry, FailureKind::TimedOutBeforeResponse, kStart);
  }
  std::uint32_t now = kStart + 60'000;

  // Many workers ask at the same moment: one gets the trial, announced once.
  std::atomic<int> granted{0}, trials{0}, announced{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&] {
      const ProxyGrant grant = health.TakeTurn(entry, now);
      granted += grant.Granted ? 1 : 0;
      trials += grant.Trial ? 1 : 0;
      announced += grant.Returned && grant.Returned->Change == What::Returned ? 1 : 0;
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(granted, 1);
  EXPECT_EQ(trials, 1);
  EXPECT_EQ(announced, 1);
  // While the trial is out the rotation passes the entry over.
  EXPECT_GT(health.WaitFor(entry, now + 1), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(NextUsableProxy(list, rotation, now + 1)->Entry, list[1]);
  }

  // A failed trial sets it aside at once, twice as long.
  const auto again = health.Record(entry, FailureKind::TimedOutBeforeResponse, now + 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Change, What::SetAside);
  EXPECT_EQ(again->CoolDown, 2min);
  EXPECT_FALSE(health.TakeTurn(entry, now + 3).Granted);

  // A trial that passes puts it back for everybody.
  now += 2 + 120'000;
  const ProxyGrant trial = health.TakeTurn(entry, now);
  EXPECT_TRUE(trial.Granted && trial.Trial);
  EXPECT_FALSE(health.TakeTurn(entry, now).Granted);
  EXPECT_FALSE(health.Record(entry, FailureKind::SiteStatus, now + 1)) << "the proxy answered";
  for (int i = 0; i < 3; ++i) {
    const ProxyGrant grant = health.TakeTurn(entry, now + 2);
    EXPECT_TRUE(grant.Granted);
    EXPECT_FALSE(grant.Trial);
    EXPECT_FALSE(grant.Returned);
  }
  EXPECT_EQ(health.WaitFor(entry, now + 2), 0u);
}

TEST(ProxyHealthTest, ATrialNobodyReportsIsGivenBackOrTakenOverAfterItsTime) {
  ProxyHealth health;
  ProxyHealthSettings settings;
  settings.TrialTimeout = 10s;
  health.Configure(settings);
  const std::string entry = "u:p@10.0.0.1:3128";
  for (int i = 0; i < 3; ++i) {
    health.Record(entry, FailureKind::ConnectFailed, kStart);
  }
  const std::uint32_t back = kStart + 60'000;
  ASSERT_TRUE(health.TakeTurn(entry, back).Trial);
  EXPECT_FALSE(health.TakeTurn(entry, back + 9'999).Granted);
  EXPECT_EQ(health.WaitFor(entry, back + 9'999), 1u);
  // Its taker went quiet (a stop, a hold): after the trial's time another worker takes it over.
  const ProxyGrant taken_over = health.TakeTurn(entry, back + 10'000);
  EXPECT_TRUE(taken_over.Trial);
  EXPECT_FALSE(taken_over.Returned) << "announced when it came back, not again";
  // A trial given back goes to the next taker at once.
  health.ReleaseTrial(entry);
  EXPECT_EQ(health.WaitFor(entry, back + 10'001), 0u);
  EXPECT_TRUE(health.TakeTurn(entry, back + 10'001).Trial);
  // Giving back a trial that is not out changes nothing.
  health.Record(entry, FailureKind::None, back + 10'002);
  health.ReleaseTrial(entry);
  EXPECT_FALSE(health.TakeTurn(entry, back + 10'003).Trial);
  EXPECT_TRUE(health.TakeTurn(entry, back + 10'003).Granted);
}

TEST(ProxyRotationHealthTest, SkipsEntriesSetAsideAndWaitsOnlyWhenAllAre) {
  const ProxyList list = {"a:1", "b:2", "c:3", "d:4"};
  // Healthy: exactly the plain rotation.
  ProxyRotation plain, checked;
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(NextUsableProxy(list, checked, kStart)->Entry, *NextProxy(list, plain));
  }
  ProxyRotation rotation;
  const auto set_aside = [&](const std::string& entry, std::uint32_t at) {
    for (int i = 0; i < 3; ++i) {
      rotation.Health.Record(entry, FailureKind::ConnectFailed, at);
    }
  };
  set_aside("b:2", kStart);
  set_aside("c:3", kStart);
  std::vector<std::string> handed;
  for (int i = 0; i < 4; ++i) {
    const auto turn = NextUsableProxy(list, rotation, kStart + 1000);
    EXPECT_EQ(turn->WaitMs, 0u);
    handed.push_back(turn->Entry);
  }
  EXPECT_EQ(handed, (std::vector<std::string>{"d:4", "a:1", "d:4", "a:1"}));

  set_aside("d:4", kStart + 20'000);  // comes back last
  set_aside("a:1", kStart + 10'000);
  const auto turn = NextUsableProxy(list, rotation, kStart + 30'000);
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->Entry, "b:2") << "the first set aside comes back first";
  EXPECT_EQ(turn->WaitMs, 30'000u);
  EXPECT_FALSE(NextUsableProxy({}, rotation, kStart));
}

TEST(ProxyHealthTextTest, LinesNameHostAndPortNeverCredentials) {
  const std::vector<std::string> entries = {"http://alice:s3cret@10.0.0.1:3128",
                                            "10.0.0.2:8080;bob;hunter2", "10.0.0.3:80"};
  const ProxyHealthChange set_aside{What::SetAside, entries[0], 2min, FailureKind::ConnectFailed,
                                    3};
  EXPECT_EQ(ProxyHealthChangeText(set_aside),
            "Прокси 10.0.0.1:3128 отложен на 2 минуты: не удаётся подключиться, ошибок подряд: 3");
  EXPECT_EQ(ProxyHealthChangeText({What::Returned, entries[1], {}, FailureKind::None, 0}),
            "Прокси 10.0.0.2:8080 снова в работе");

  ProxyHealth health;
  const auto at_start = health.Records();
  EXPECT_FALSE(ProxyHealthSummaryText(entries, at_start, at_start, kStart));
  health.Record(entries[0], FailureKind::None, kStart);
  for (int i = 0; i < 4; ++i) {
    health.Record(entries[1], FailureKind::ProxyCredentials, kStart);
  }
  health.Record(entries[2], FailureKind::TimedOutBeforeResponse, kStart);
  health.Record(entries[2], FailureKind::SiteStatus, kStart);
  EXPECT_EQ(ProxyHealthSummaryText(entries, at_start, health.Records(), kStart + 1),
            "Прокси: использовано 3, работают 2, отложено 1; больше всего ошибок: "
            "10.0.0.2:8080 (4), 10.0.0.3:80 (1)");
  EXPECT_EQ(ProxyHealthAccountText(health.Records(), kStart + 1), "прокси: работают 2, отложено 1");
  EXPECT_EQ(ProxyHealthAccountText(at_start, kStart), "");
  // A later run counts only its own requests.
  const auto second_start = health.Records();
  health.Record(entries[0], FailureKind::None, kStart);
  EXPECT_EQ(*ProxyHealthSummaryText(entries, second_start, health.Records(), kStart + 1),
            "Прокси: использовано 1, работают 1, отложено 0");
}

TEST(ProxyHealthConcurrencyTest, HundredWorkersShareTheTable) {
  ProxyList list;
  for (int i = 0; i < 10; ++i) {
    list.push_back("user:pass@10.0.0." + std::to_string(i) + ":3128");
  }
  ProxyRotation rotation;
  ProxyHealthSettings settings;
  settings.FirstCoolDown = 50ms;
  settings.MaxCoolDown = 400ms;
  rotation.Health.Configure(settings);
  std::atomic<std::uint32_t> clock{kStart};
  constexpr int kWorkers = 100;
  constexpr int kRequests = 200;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int r = 0; r < kRequests; ++r) {
        const std::uint32_t now = clock.fetch_add(1);
        const auto turn = NextUsableProxy(list, rotation, now);
        // Entries 0 to 3 are dead, the rest work or meet the site's refusals.
        const int position = turn->Entry[17] - '0';
        const FailureKind kind = position < 4       ? FailureKind::ConnectFailed
                                 : (w + r) % 7 == 0 ? FailureKind::SiteStatus
                                                    : FailureKind::None;
        std::optional<ProxyHealthChange> returned;
        rotation.Health.IsUsable(turn->Entry, now + turn->WaitMs, &returned);
        rotation.Health.Record(turn->Entry, kind, now + turn->WaitMs);
      }
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  long long requests = 0;
  long long dead = 0;
  for (const auto& [entry, record] : rotation.Health.Records()) {
    requests += record.Requests;
    EXPECT_EQ(record.Requests,
              record.Successes + record.ProxyFaults() +
                  record.Failures[static_cast<std::size_t>(FailureKind::SiteStatus)]);
    if (entry[17] - '0' < 4) {
      dead += record.Requests;
    }
  }
  EXPECT_EQ(requests, kWorkers * kRequests);
  // Set aside, the dead entries get a small share of the turns.
  EXPECT_LT(dead, requests / 10);
}

}  // namespace
}  // namespace mirava::engine
