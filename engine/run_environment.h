#pragma once
// Everything a run takes from the program rather than from its request: the clock, the events'
// receiver, the process-wide pacing and proxy rotation, the fetch settings, and the hooks tests
// replace. ProgramRunEnvironment wires the real ones, once for both front ends.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/category_by_url.h"
#include "analysis/page_analysis.h"
#include "engine/email_search.h"
#include "engine/proxy_list.h"
#include "engine/request_pacing.h"
#include "engine/run_base.h"
#include "engine/run_event_channel.h"
#include "engine/run_events.h"
#include "engine/run_timings.h"
#include "engine/scraping_thread.h"
#include "platform/clock.h"

namespace mirava::engine {

// Reads one fetched page; analysis::AnalyzePage unless a test puts its own reader here.
using PageAnalyzer =
    std::function<void(std::string_view page, const std::string& url,
                       analysis::CategoryByUrl& category_by_url, analysis::IPageSink& sink)>;

struct RunEnvironment {
  std::shared_ptr<platform::IClock> Clock;
  std::shared_ptr<IRunEvents> Events;
  // Empty: the C library's local time (platform::LocalLogTimestamp).
  LogTimestampSource LogTimestamp;
  std::shared_ptr<PacingState> Pacing;      // process-wide
  std::shared_ptr<ProxyRotation> Rotation;  // process-wide
  std::string RequestMutexName = kRequestMutexName;
  FetchSettings Fetch;
  std::chrono::milliseconds LoopSleep = timings::kLoopSleep;
  std::chrono::milliseconds AutoPause = timings::kAutoPause;
  // When organizations are first and last seen; empty: the system's time.
  WallClock Now;
  // Opens the finished workbook for the operator; the desktop's "open" when empty.
  std::function<void(const std::string& path)> OpenWorkbook;
  // Empty: analysis::AnalyzePage. A reader put here is taken to recognise every page.
  PageAnalyzer AnalyzePage;
  // Runs just before a worker's thread starts; what it throws counts as a refused start. Tests
  // use it to make a start fail.
  std::function<void()> BeforeWorkerStart;
  // Requests to organizations' own sites, for a run that collects e-mails.
  SiteFetchSettings SiteFetch;
  int SiteThreads = timings::kSiteThreads;
  // The front end's words for what the operator can do when the run's proxies are switched on
  // but proxy.txt had none at its start (the core names no control of a front end); appended to
  // the run's line about it. Empty: the line says what is wrong alone.
  std::string NoProxyRemedy;
};

// The program's own environment: the system's clock, one pacing state and one proxy rotation for
// the process; the front end adds its events and its own words. Both front ends call it once.
RunEnvironment ProgramRunEnvironment();

}  // namespace mirava::engine
