#pragma once
// TScraper: the coordinator of one crawl run, on a thread of its own. It keeps a bounded pool of
// fetch workers busy with the addresses its job source gives, polling their lists every
// LoopSleep, hands every fetched page to AnalyzePage and its rows to the row pipeline, and at the
// end lets RunEnd report, close the files and give the front end back. It is told what to do by a
// RunRequest and the setters below, and announces what happened through run_events.h; it never
// waits for its front end.
//
// Lifetime. Start hands the thread a strong reference to the run; the front end keeps only a weak
// one. When the run has given the front end back (busy off announced and HasEnded true), the
// thread destroys the workers it still owns — stopped workers end quickly, since they
// look at their stop flag often and every request is bounded by its time-outs — then lets go of
// its reference, so the run frees itself on its own thread. Until then everything those workers
// share (the worker lists and their lock, the request mutex, the proxy list, the event channel) is
// held by them through WorkerServices and WorkerLists, so nothing they touch goes away early.
// A run shares nothing with the run before it except the process-wide PacingState and
// ProxyRotation.
//
// Pause. A flag and a condition variable; the coordinator waits on it only where it holds no
// lock: before every iteration of the pool loop, after each harvest's progress, and right after
// a reported error has paused the run. A stop ends any pause.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/page_analysis.h"
#include "base/team_jobs.h"
#include "engine/job_source.h"
#include "engine/proxy_list.h"
#include "engine/recognition_watch.h"
#include "engine/row_pipeline.h"
#include "engine/run_end.h"
#include "engine/run_environment.h"
#include "engine/run_event_channel.h"
#include "engine/run_events.h"
#include "engine/run_files.h"
#include "engine/run_hold.h"
#include "engine/scraping_thread.h"
#include "engine/site_check.h"
#include "engine/worker_lists.h"
#include "platform/named_lock.h"

namespace mirava::engine {

class TScraper : public std::enable_shared_from_this<TScraper>, private analysis::IPageSink {
 public:
  // Created suspended; Start starts it. Once started, the run keeps itself alive and frees itself
  // when its thread ends; callers keep a weak reference.
  static std::shared_ptr<TScraper> Create(RunEnvironment environment, RunRequest request);
  ~TScraper() override;
  TScraper(const TScraper&) = delete;
  TScraper& operator=(const TScraper&) = delete;

  // Starts the thread; a second call does nothing. Throws platform::SystemError when the system
  // refuses a thread.
  void Start();

  // The operator's changes during the run, from any thread. The thread limit and the interval
  // take effect where the run reads its limits (before the pool loop and after each worker
  // start); the proxy switch for every worker created after it.
  void SetThreadsLimit(int threads);
  void SetInterval(int seconds);
  void SetUseProxy(bool use_proxy);

  // The operator's actions, from any thread; each announces its log line first. A stop lifts a
  // pause first. Resume does nothing (and says nothing) unless the run is paused.
  void Stop();
  void Pause();
  void Resume();
  bool IsPaused() const;
  // True once the run has given the front end back (busy off); from then on Pause, Resume and
  // Stop have no effect on it.
  bool HasEnded() const;
  // True while the coordinator is held by a pause; for tests that must know it stands still.
  bool IsHeld() const;

 private:
  TScraper(RunEnvironment environment, RunRequest request);

  void Execute();
  // False when the run cannot go on, with `failure` saying why; a failure after the busy state is
  // on has been logged as well.
  bool SetUp(std::string& failure);
  // The run's files, its job source and its row pipeline, for a check, a new or a continued run.
  void OpenRun();
  void BuildJobList();
  bool RunIteration();  // true when the run is complete
  void StartStep();
  void HarvestStep();
  void ReadPage(const TScrapingThread& worker);
  // The run holds until the operator resumes or stops it; nothing is sent meanwhile.
  void HoldForUnrecognisedPages(const std::string& text);
  bool RunComplete();
  void StopRunningWorkers();
  // The failure is logged and the run pauses; the pause lifts itself after
  // environment_.AutoPause unless the operator acts first.
  void ReportError(const std::string& message);
  void ReportRunComplete();
  // A team run's counts: at its start and at its end.
  void LogTeamStatus();
  void Finish();
  void ReleaseWorkers();
  // Returns at once unless paused; a pause after a reported error resumes itself once
  // environment_.AutoPause has passed on the run's clock.
  void WaitWhilePaused();
  void SetPaused(bool paused);

  // analysis::IPageSink, on the coordinator thread.
  bool EnqueuePage(const std::string& url) override;
  void AppendRow(const analysis::OrganizationRow& row) override;
  void Log(const std::string& text) override;

  void ShowBusyState(bool busy);
  void UpdateProgress();
  void ReadLimits();

  RunEnvironment environment_;
  const RunRequest request_;
  const std::shared_ptr<RunEventChannel> channel_;

  // What the front end last passed on; ReadLimits copies the first two for the coordinator.
  std::atomic<int> threads_limit_setting_;
  std::atomic<int> interval_setting_;
  std::atomic<bool> use_proxy_setting_;

  // The coordinator thread's alone.
  int ThreadsLimit = 0;
  int RequestIntervalSec = 0;
  int ProgressBarPosition = 0;
  int ProgressBarMax = 0;
  bool failed_ = false;  // an error was reported: the run ends as failed

  // Shared with the workers of this run, and kept alive by them after it.
  std::shared_ptr<const platform::NamedLock> RequestMutex;
  std::shared_ptr<WorkerLists> lists_;
  std::shared_ptr<const ProxyList> proxies_;
  std::map<std::string, ProxyRecord> proxy_records_at_start_;  // for the run's proxy summary
  std::shared_ptr<const WorkerServices> services_;
  // Held while the run waits for the operator after its pages stopped being recognised.
  const std::shared_ptr<RunHold> hold_ = std::make_shared<RunHold>();

  // The run's parts, made by OpenRun: its files, where its addresses come from, where its rows
  // go, and how it ends.
  std::unique_ptr<RunFiles> files_;
  std::unique_ptr<base::TeamJobs> team_;  // a team's selection, which jobs_ takes from
  std::unique_ptr<IJobSource> jobs_;
  std::unique_ptr<RowPipeline> rows_;
  std::unique_ptr<RunEnd> end_;

  bool no_proxy_reported_ = false;                // the "no usable proxy" line is in the log
  std::vector<std::size_t> skipped_proxy_lines_;  // of proxy.txt, until the log has them
  // The address the page being read was queued as.
  std::string reading_address_;
  bool row_waits_ = false;  // the page being read left a row waiting for its site's e-mails
  RecognitionWatch recognition_;
  // A check's report.
  SiteCheck check_;
  // Every worker not yet destroyed, from creation on; RunningList and FinishedList only point.
  std::unordered_map<TScrapingThread*, std::unique_ptr<TScrapingThread>> workers_;

  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  mutable std::mutex pause_mutex_;
  std::condition_variable pause_changed_;
  bool paused_ = false;
  bool held_ = false;
  // While the pause after a reported error is to lift itself: the run's tick it began at. Any
  // pause or resume of the operator, and a hold for unrecognised pages, cancels it.
  std::optional<std::uint32_t> auto_resume_from_;
};

// Waits in real time until the run `run` points to has freed itself (its last worker ended) or
// `limit` has passed; true when it is gone. A front end calls it before it ends the process, so
// the process ends normally with no thread of the run left.
bool WaitUntilRunFreed(const std::weak_ptr<TScraper>& run, std::chrono::milliseconds limit);

}  // namespace mirava::engine
