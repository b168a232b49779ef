/*
 * Drives one fetching worker against a local fake site and checks what it leaves behind: the
 * outcome, status text, page bytes and final address, the log lines it writes and the requests the
 * site received. The shared worker fixture builds workers and runs them, and owns the fake clock,
 * the pacing state that all workers share and the finished list. Waits are measured by counting
 * sleeps of a given length or by tick differences, because the clock only advances when something
 * sleeps. Tests that loop over cases clear the log and call ForgetFinished at the end of each
 * pass, so the next worker starts from an empty record.
 */
#include "engine/scraping_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/engine/worker_fixture.h"
#include "tests/support/fake_site.h"

namespace mirava::testing::worker {
namespace {

using engine::TScrapingThread;

// Adds nothing to WorkerTest, so every test below runs on that fixture's services, clock and log.
class ScrapingThreadTest : public WorkerTest {};

// Builds a whole expected log line by putting the fixture's kStamp and ": " before the message, so
// a log can be compared line by line.
std::string Line(const std::string& message) {
  return std::string(kStamp) + ": " + message;
}

TEST_F(ScrapingThreadTest, PageThatLoadsAtOnce) {
  FakeSite site;
  // Bytes that are not UTF-8 stay as they came: the page readers decode what they cut out.
  const std::string page = "<html>\xCA\xE0\xF4\xE5 caf\xC3\xA9</html>";
  site.Serve("/moskva/kafe/", FakeResponse::Page(page));
  auto worker = MakeWorker(site.Url("/moskva/kafe/"));
  RunToEnd(*worker);

  // On success the log holds only the announcement: a page that loads writes no response line of
  // its own.
  EXPECT_EQ(worker->result, engine::FetchOutcome::Fetched);
  EXPECT_EQ(worker->statusText, "успешно");
  EXPECT_EQ(worker->html, page);
  EXPECT_EQ(Log(), std::vector<std::string>{Line("Запускаем " + site.Url("/moskva/kafe/"))});
  EXPECT_EQ(site.RequestCount(), 1u);
  // A nonzero tick shows the worker stored the end of its request in the shared pacing state,
  // which the next worker's interval is measured from.
  EXPECT_NE(pacing_->LastRequestTick.load(), 0u) << "a direct request ends its turn";
}

// With a 500 fallback every attempt fails, so the worker uses its default budget of 50 attempts
// and writes two lines per attempt (announcement and response). That makes 100 lines, with none
// added for giving up.
TEST_F(ScrapingThreadTest, ServerErrorOnEveryAttemptGivesUpAfterFifty) {
  FakeSite site;
  site.SetFallback(FakeResponse::Error(500));
  const std::string url = site.Url("/spb/metro/kafe/");
  auto worker = MakeWorker(url);
  RunToEnd(*worker);

  EXPECT_EQ(worker->result, engine::FetchOutcome::Failed);
  // The failure status is "ERROR_" followed by the whole status line the site sent.
  EXPECT_EQ(worker->statusText, "ERROR_HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(worker->html, "");
  EXPECT_EQ(worker->url, url);
  EXPECT_EQ(CountLines(": Запускаем " + url), 50u);
  EXPECT_EQ(CountLines(": Ответ сайта для " + url + ": ERROR_HTTP/1.1 500 Internal Server Error"),
            50u);
  EXPECT_EQ(Log().size(), 100u);
  const auto requests = site.Requests();
  ASSERT_EQ(requests.size(), 50u);
  // Every attempt after a failure on a connection of its own.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Connection numbers start at 1, so request i arriving on connection i + 1 means no connection
    // was reused.
    EXPECT_EQ(requests[i].Connection, static_cast<int>(i) + 1);
  }
}

TEST_F(ScrapingThreadTest, NotFoundRewritesTheAddressOrGivesUp) {
  struct Case {
    std::string start;
    std::vector<std::string> requested;
  };
  // Each list is the paths the site saw in order. After a 404 the worker first turns every
  // "metro/" into "rayon/", then every "type/" into "type-", and stops once no rewrite applies.
  // For example, "/msk/metro/park/type/kafe/" yields three requests, while "/msk/kafe/" matches
  // neither rule and gets one.
  const std::vector<Case> cases = {
      {"/msk/metro/park/", {"/msk/metro/park/", "/msk/rayon/park/"}},
      {"/msk/metro/park/type/kafe/",
       {"/msk/metro/park/type/kafe/", "/msk/rayon/park/type/kafe/", "/msk/rayon/park/type-kafe/"}},
      {"/msk/type/kafe/type/", {"/msk/type/kafe/type/", "/msk/type-kafe/type-"}},
      {"/metro/a/metro/b/", {"/metro/a/metro/b/", "/rayon/a/rayon/b/"}},
      {"/msk/kafe/", {"/msk/kafe/"}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.start);
    FakeSite site;  // every path is missing
    ClearLog();
    auto worker = MakeWorker(site.Url(item.start));
    RunToEnd(*worker);

    EXPECT_EQ(site.Paths(), item.requested);
    EXPECT_EQ(worker->result, engine::FetchOutcome::Failed);
    EXPECT_EQ(worker->statusText, "ERROR_HTTP/1.1 404 Not Found");
    // The final address is the last one tried, not the starting one.
    EXPECT_EQ(worker->url, site.Url(item.requested.back()));
    // Announced and answered once per attempt; no line of its own for giving up.
    EXPECT_EQ(Log().size(), 2 * item.requested.size());
    for (const auto& request : site.Requests()) {
      // Rewritten attempts still send the starting address as Referer.
      EXPECT_EQ(request.Header("Referer"), site.Url(item.start));
    }
    // Clears the finished workers before the next case, so each case starts with an empty finished
    // list.
    ForgetFinished();
  }
}

TEST_F(ScrapingThreadTest, RewrittenAddressThatExistsIsFetched) {
  FakeSite site;
  site.Serve("/msk/rayon/park/", FakeResponse::Page("district"));
  auto worker = MakeWorker(site.Url("/msk/metro/park/"));
  RunToEnd(*worker);
  EXPECT_EQ(worker->result, engine::FetchOutcome::Fetched);
  EXPECT_EQ(worker->html, "district");
  EXPECT_EQ(worker->url, site.Url("/msk/rayon/park/"));
  // Three lines: the announcement and 404 response for the first address, then only the
  // announcement for the rewritten address that loaded.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       Line("Запускаем " + site.Url("/msk/metro/park/")),
                       Line("Ответ сайта для " + site.Url("/msk/metro/park/") +
                            ": ERROR_HTTP/1.1 404 Not Found"),
                       Line("Запускаем " + site.Url("/msk/rayon/park/")),
                   }));
}

TEST_F(ScrapingThreadTest, RefusalPausesBeforeTheNextAttempt) {
  // By code or by text: a reason phrase of the site's own still counts.
  for (const std::string reason : {"", "Access Denied"}) {
    SCOPED_TRACE(reason);
    FakeSite site;
    site.ServeSequence("/page", {FakeResponse::Error(403, reason), FakeResponse::Page("ok")});
    // Taken before the run because earlier passes' 400 ms sleeps are still counted. The difference
    // isolates this worker's single pause.
    const std::size_t pauses_before = CountSleeps(400);
    auto worker = MakeWorker(site.Url("/page"));
    RunToEnd(*worker);
    EXPECT_EQ(worker->result, engine::FetchOutcome::Fetched);
    EXPECT_EQ(site.RequestCount(), 2u);
    EXPECT_EQ(CountSleeps(400), pauses_before + 1);
    ForgetFinished();
  }
}

TEST_F(ScrapingThreadTest, RateLimitPausesFiveMinutesAfterTheLastDirectRequest) {
  FakeSite site;
  std::vector<std::uint32_t> arrival_ticks;
  std::mutex ticks_mutex;
  // Returning nullopt only records the arrival tick and leaves the served sequence to answer.
  site.SetHandler([&](const RecordedRequest&) -> std::optional<FakeResponse> {
    std::lock_guard<std::mutex> guard(ticks_mutex);
    arrival_ticks.push_back(clock_->TickCount());
    return std::nullopt;
  });
  site.ServeSequence("/page", {FakeResponse::Error(429), FakeResponse::Page("ok")});
  auto worker = MakeWorker(site.Url("/page"));
  RunToEnd(*worker);

  EXPECT_EQ(worker->result, engine::FetchOutcome::Fetched);
  EXPECT_EQ(CountLines(": Делаем паузу 5 минут"), 1u);
  ASSERT_EQ(arrival_ticks.size(), 2u);
  // The first request ended at its arrival tick (the fake clock only moves on sleeps).
  EXPECT_GE(arrival_ticks[1] - arrival_ticks[0], 300000u);
  // Allows no more than 200 ticks past the pause.
  EXPECT_LT(arrival_ticks[1] - arrival_ticks[0], 300000u + 200);
  EXPECT_EQ(CountSleeps(100), 3000u);
}

// The fake clock, plus something that happens after a given number of sleeps.
class ClockWithEvent final : public platform::IClock {
 public:
  ClockWithEvent(std::shared_ptr<FakeClock> clock, std::size_t after_sleeps,
                 std::function<void()> event)
      : clock_(std::move(clock)), after_sleeps_(after_sleeps), event_(std::move(event)) {}
  std::uint32_t TickCount() override { return clock_->TickCount(); }
  // The wrapped clock advances first, so the event sees the tick after this sleep. The event runs
  // once, on the sleep that makes the count equal after_sleeps_.
  void SleepMs(std::uint32_t ms) override {
    clock_->SleepMs(ms);
    if (++sleeps_ == after_sleeps_) {
      event_();
    }
  }

 private:
  std::shared_ptr<FakeClock> clock_;
  std::size_t after_sleeps_;
  std::function<void()> event_;
  // Counts only sleeps made through this wrapper, starting at construction.
  std::size_t sleeps_ = 0;
};

// The 1000th 100 ms sleep ends 100000 ticks into the pause, and the event stores that tick as
// another worker's last request. The pause then runs a full 300000 from there, so the whole run
// takes 100000 + 300000 = 400000 ticks.
TEST_F(ScrapingThreadTest, RateLimitPauseCountsFromAnyWorkersLastRequest) {
  FakeSite site;
  site.ServeSequence("/page", {FakeResponse::Error(429), FakeResponse::Page("ok")});
  // Another worker's direct request ends 100 s into the pause.
  services_->Clock = std::make_shared<ClockWithEvent>(
      clock_, 1000, [this] { pacing_->LastRequestTick.store(clock_->TickCount()); });
  const std::uint32_t start = clock_->TickCount();
  auto worker = MakeWorker(site.Url("/page"));
  RunToEnd(*worker);
  EXPECT_EQ(worker->result, engine::FetchOutcome::Fetched);
  EXPECT_EQ(clock_->TickCount() - start, 400000u);
}

// A stop during the rate-limit pause ends the run as a failure carrying the 429 status, not as
// Stopped, and sends no further request.
TEST_F(ScrapingThreadTest, StopEndsTheRateLimitPause) {
  FakeSite site;
  site.SetFallback(FakeResponse::Error(429));
  Fetch().RateLimitPause = std::chrono::milliseconds(0xFFFFFFFFu);  // would not end by itself
  auto worker = MakeWorker(site.Url("/page"));
  worker->Start();
  // Waits for the pause line so the stop lands inside the pause and not before the first request.
  ASSERT_TRUE(WaitFor([&] { return CountLines("Делаем паузу") == 1; }));
  worker->Stop();
  ASSERT_TRUE(WaitFor([&] { return IsFinished(*worker); }));
  EXPECT_EQ(worker->result, engine::FetchOutcome::Failed);
  EXPECT_EQ(worker->statusText, "ERROR_HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(site.RequestCount(), 1u);
}

// With a 429 on every attempt, each of the 50 attempts pauses, including the last. The pause is
// shortened to 1000 ms to keep the test fast.
TEST_F(ScrapingThreadTest, RateLimitOnTheLastAttemptStillPauses) {
  FakeSite site;
  site.SetFallback(FakeResponse::Error(429));
  Fetch().RateLimitPause = std::chrono::milliseconds(1000);
  auto worker = MakeWorker(site.Url("/page"));
  RunToEnd(*worker);
  EXPECT_EQ(site.RequestCount(), 50u);
  // The line keeps its five-minute wording even with RateLimitPause set to 1000 ms.
  EXPECT_EQ(CountLines(": Делаем паузу 5 минут"), 50u);
  EXPECT_EQ(Log().back(), Line("Делаем паузу 5 минут"));
  // The last pause lasted at least the configured 1000 ms after the last request ended.
  EXPECT_GE(clock_->TickCount() - pacing_->LastRequestTick.load(), 1000u);
}

// A connection the site closes is one failed attempt like any other, and the retry gets the page.
TEST_F(ScrapingThreadTest, ClosedConnectionInDirectModeIsAnOrdinaryFailure) {
  FakeSite site;
  site.ServeSequence("/page", {FakeResponse::Close(), FakeResponse::Page("ok")});
  auto worker = MakeWorker(site.Url("/page"));
  RunToEnd(*worker);
  EXPECT_EQ(worker->result, engine::FetchOutcome::Fetched);
  EXPECT_EQ(CountLines(": Запускаем "), 2u);
  EXPECT_EQ(CountLines("ERROR_Connection Closed Gracefully."), 1u);
  EXPECT_EQ(site.RequestCount(), 2u);
}

// A worker stopped before it runs ends as Stopped with an empty status, no log line and no
// request.
TEST_F(ScrapingThreadTest, StopBeforeTheFirstAttempt) {
  FakeSite site;
  site.Serve("/page", FakeResponse::Page("ok"));
  auto worker = MakeWorker(site.Url("/page"));
  worker->Stop();
  RunToEnd(*worker);
  EXPECT_EQ(worker->result, engine::FetchOutcome::Stopped);
  EXPECT_EQ(worker->statusText, "");
  EXPECT_EQ(worker->html, "");
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(site.RequestCount(), 0u);
}

// A worker whose turn comes after the stop sends nothing: had it sent, the stopped workers'
// requests would go out back to back, each broken off at once. Its page is simply not finished,
// and the turn it did not use is no request to measure the next interval from.
TEST_F(ScrapingThreadTest, StopDuringThePacingWaitSendsNothing) {
  // Runs with both a page and an error to show the answer the site would give makes no difference.
  for (const FakeResponse& response : {FakeResponse::Page("ok"), FakeResponse::Error(500)}) {
    SCOPED_TRACE(response.Status);
    FakeSite site;
    site.Serve("/page", response);
    const std::uint32_t last_request = clock_->TickCount();
    // Marks a request as just ended. With the huge interval below, the worker has to wait in 100
    // ms polls.
    pacing_->LastRequestTick.store(last_request);
    auto worker = MakeWorker(site.Url("/page"));
    worker->RequestInterval = 0xFFFFFFF0u;
    const std::size_t polls_before = CountSleeps(100);
    worker->Start();
    // At least one more 100 ms poll proves the worker is inside the pacing wait.
    ASSERT_TRUE(WaitFor([&] { return CountSleeps(100) > polls_before; }));
    worker->Stop();
    ASSERT_TRUE(WaitFor([&] { return IsFinished(*worker); }));
    EXPECT_EQ(site.RequestCount(), 0u);
    EXPECT_EQ(worker->result, engine::FetchOutcome::Stopped);
    EXPECT_EQ(worker->statusText, "");
    EXPECT_EQ(worker->html, "");
    // The announcement is written before the pacing wait, so the one line is there even though
    // nothing was sent.
    EXPECT_EQ(CountLines(": Запускаем "), 1u);
    // The unused turn leaves the shared last-request tick where it was.
    EXPECT_EQ(pacing_->LastRequestTick.load(), last_request);
    ClearLog();
    ForgetFinished();
  }
}

// A stop must not wait for the read time-out: the transfer under way is broken off, and what it
// did not get is nobody's failure, so no line says the site failed.
TEST_F(ScrapingThreadTest, StopBreaksOffATransferThatWaitsForTheSite) {
  FakeResponse stalls_mid_body = FakeResponse::Page(std::string(10000, 'a'));
  stalls_mid_body.StallMidBody = std::chrono::seconds(40);
  FakeResponse drips = FakeResponse::Page(std::string(400, 'd'));  // 40 s, never silent
  drips.DripEvery = std::chrono::milliseconds(100);
  struct Case {
    const char* name;
    FakeResponse response;
  };
  const Case cases[] = {
      {"nothing of the answer arrives", FakeResponse::Silence(std::chrono::seconds(40))},
      {"the body stops halfway", stalls_mid_body},
      {"the body drips", drips},
  };
  // Each stall lasts 40 s, longer than the 30 s read time-out, so a finish within 5 s can only
  // come from the stop.
  Fetch().ReadTimeout = std::chrono::seconds(30);
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    ClearLog();
    FakeSite site;
    site.Serve("/page", item.response);
    auto worker = MakeWorker(site.Url("/page"));
    worker->Start();
    ASSERT_TRUE(site.WaitForRequests(1, std::chrono::seconds(30)));
    // Lets the transfer get under way before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the transfer
    const auto stopped_at = std::chrono::steady_clock::now();
    worker->Stop();
    // The 60 s limit only keeps a hang from blocking the suite. The 5 s check below is the real
    // bound.
    ASSERT_TRUE(WaitFor([&] { return IsFinished(*worker); }, std::chrono::seconds(60)));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5))
        << "the stop waited for the transfer's end";
    EXPECT_EQ(worker->result, engine::FetchOutcome::Stopped);
    EXPECT_EQ(worker->statusText, "");
    EXPECT_EQ(worker->html, "");
    EXPECT_EQ(Log(), std::vector<std::string>{Line("Запускаем " + site.Url("/page"))});
    EXPECT_EQ(site.RequestCount(), 1u);
    // Destroys the worker inside the pass, before ForgetFinished, while its site still exists.
    worker.reset();
    ForgetFinished();
  }
}

// The first worker waits 10000 ticks from the stored tick, and the second waits 10000 from the
// first's request. Arrivals are at least 10000 apart, with at most one 100 ms poll of slack.
TEST_F(ScrapingThreadTest, DirectRequestsWaitTheirIntervalFromTheLastRequest) {
  FakeSite site;
  std::vector<std::uint32_t> arrival_ticks;
  std::mutex ticks_mutex;
  site.SetHandler([&](const RecordedRequest&) -> std::optional<FakeResponse> {
    std::lock_guard<std::mutex> guard(ticks_mutex);
    arrival_ticks.push_back(clock_->TickCount());
    return FakeResponse::Page("ok");
  });
  pacing_->LastRequestTick.store(clock_->TickCount());
  auto first = MakeWorker(site.Url("/a"));
  first->RequestInterval = 10000;
  RunToEnd(*first);
  auto second = MakeWorker(site.Url("/b"));
  second->RequestInterval = 10000;
  RunToEnd(*second);
  ASSERT_EQ(arrival_ticks.size(), 2u);
  EXPECT_GE(arrival_ticks[1] - arrival_ticks[0], 10000u);
  EXPECT_LE(arrival_ticks[1] - arrival_ticks[0], 10100u);
}

// A 2048-byte body over a 1024-byte cap fails each of the three attempts the same way. The status
// names the cap.
TEST_F(ScrapingThreadTest, BodyOverTheCapFailsEveryAttempt) {
  FakeSite site;
  site.Serve("/huge", FakeResponse::Page(std::string(2048, 'x')));
  Fetch().MaxBodyBytes = 1024;
  Fetch().MaxAttempts = 3;
  auto worker = MakeWorker(site.Url("/huge"));
  RunToEnd(*worker);
  EXPECT_EQ(worker->result, engine::FetchOutcome::Failed);
  EXPECT_EQ(worker->statusText, "ERROR_Ответ сайта больше 1024 байт");
  EXPECT_EQ(worker->html, "");
  EXPECT_EQ(site.RequestCount(), 3u);
}

TEST_F(ScrapingThreadTest, FetchesOverTlsWithTheTestAuthority) {
  // The site serves with the shared test certificates, so the fetch goes over TLS.
  FakeSite site(TestCertificates::Shared());
  site.Serve("/page", FakeResponse::Page("secure"));
  auto worker = MakeWorker(site.Url("/page"));
  RunToEnd(*worker);
  EXPECT_EQ(worker->result, engine::FetchOutcome::Fetched);
  EXPECT_EQ(worker->html, "secure");
}

// A front end that refuses every event is the coordinator's to report: the worker never sees it.
TEST_F(ScrapingThreadTest, AFrontEndThatRefusesEveryEventDoesNotStopTheWorker) {
  FakeSite site;
  site.Serve("/page", FakeResponse::Page("ok"));
  // Every event the worker sends to the front end is refused with the same text.
  window_.events->FailEvents([](const std::string&) { return "window gone"; });
  auto worker = MakeWorker(site.Url("/page"));
  RunToEnd(*worker);
  EXPECT_EQ(worker->result, engine::FetchOutcome::Fetched);
  EXPECT_EQ(worker->html, "ok");
  EXPECT_EQ(site.RequestCount(), 1u);
  // The refusal stays with the Events service for the coordinator to report, while the fetch above
  // still succeeded.
  EXPECT_EQ(services_->Events->TakeRefusal(), "window gone");
}

TEST_F(ScrapingThreadTest, DestroyingARunningWorkerStopsAndWaitsForIt) {
  FakeSite site;
  FakeResponse slow_error = FakeResponse::Error(500);
  // Each 500 takes 100 ms, so all 50 attempts would need at least 5 s. That keeps the worker
  // running when it is destroyed.
  slow_error.Delay = std::chrono::milliseconds(100);
  site.SetFallback(slow_error);
  auto worker = MakeWorker(site.Url("/page"));
  worker->Start();
  ASSERT_TRUE(site.WaitForRequests(1, std::chrono::seconds(30)));
  worker.reset();  // must not hang, must not crash
  EXPECT_LT(site.RequestCount(), 50u);
  // The finished list is guarded by WorkerListsLock. Finding the worker there shows destruction
  // waited for it to finish.
  std::lock_guard<std::mutex> guard(lists_->WorkerListsLock);
  EXPECT_EQ(lists_->FinishedList.size(), 1u);
}

}  // namespace
}  // namespace mirava::testing::worker
