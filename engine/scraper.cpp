#include "engine/scraper.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

#include "analysis/organization_row.h"
#include "analysis/text_encoding.h"
#include "base/base_error.h"
#include "engine/error_message.h"
#include "engine/http_client.h"
#include "engine/local_job_source.h"
#include "engine/run_base.h"
#include "engine/team_job_source.h"
#include "engine/team_status_text.h"
#include "platform/thread.h"

namespace mirava::engine {

namespace {

constexpr std::size_t kRunThreadStackSize = 8 * 1024 * 1024;

constexpr std::size_t kReportedErrorUnits = 200;

// At most `limit` UTF-16 code units of `utf8`, without splitting a surrogate pair.
std::string FirstUtf16Units(std::string_view utf8, std::size_t limit) {
  std::u16string text = analysis::Utf8ToUtf16(utf8);
  if (text.size() > limit) {
    text.resize(limit);
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
      text.pop_back();
    }
  }
  return analysis::Utf16ToUtf8(text);
}

std::uint32_t SecondsToMs(int seconds) {
  const long long ms = static_cast<long long>(seconds) * 1000;
  return static_cast<std::uint32_t>(
      std::clamp<long long>(ms, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::shared_ptr<TScraper> TScraper::Create(RunEnvironment environment, RunRequest request) {
  if (!environment.Clock || !environment.Events || !environment.Pacing || !environment.Rotation) {
    throw std::invalid_argument("a run needs a clock, events, pacing and a proxy rotation");
  }
  return std::shared_ptr<TScraper>(new TScraper(std::move(environment), std::move(request)));
}

TScraper::TScraper(RunEnvironment environment, RunRequest request)
    : environment_(std::move(environment)),
      request_(std::move(request)),
      channel_(std::make_shared<RunEventChannel>(environment_.Events, environment_.LogTimestamp)),
      threads_limit_setting_(request_.ThreadsLimit),
      interval_setting_(request_.IntervalSec),
      use_proxy_setting_(request_.UseProxy),
      recognition_(request_.UnrecognisedPagesLimit) {}

TScraper::~TScraper() = default;

void TScraper::Start() {
  if (started_.exchange(true)) {
    return;
  }
  try {
    // The run's own thread gets the stack a program's main thread has: the end of a run writes
    // the workbook and the base on it.
    platform::Thread thread;
    thread.Start(
        [self = shared_from_this()]() mutable {
          self->Execute();
          // Once the run is freed a front end may end the process; by then this thread must hold
          // nothing of the TLS library, whose clean-up at exit would meet this thread's own.
          EndHttpOnThisThread();
          // The run frees itself here, on its own thread, unless a caller still holds it.
          self.reset();
        },
        kRunThreadStackSize);
    thread.Detach();
  } catch (...) {
    started_.store(false);
    throw;
  }
}

void TScraper::SetThreadsLimit(int threads) {
  threads_limit_setting_.store(threads);
}

void TScraper::SetInterval(int seconds) {
  interval_setting_.store(seconds);
}

void TScraper::SetUseProxy(bool use_proxy) {
  use_proxy_setting_.store(use_proxy);
}

// Each action's line goes out before the run can act on it, so it precedes whatever the run
// announces in answer.
void TScraper::Stop() {
  if (ended_.load()) {
    return;
  }
  channel_->Line("Останавливаем работу");
  {
    std::lock_guard<std::mutex> guard(pause_mutex_);
    paused_ = false;
    auto_resume_from_.reset();
    stop_.store(true);
  }
  pause_changed_.notify_all();
}

void TScraper::Pause() {
  if (ended_.load()) {
    return;
  }
  channel_->Line("Включаем паузу");
  SetPaused(true);
}

void TScraper::Resume() {
  if (ended_.load() || !IsPaused()) {
    return;
  }
  channel_->Line("Отключаем паузу, продолжаем работу");
  hold_->Set(false);
  SetPaused(false);
}

bool TScraper::IsPaused() const {
  std::lock_guard<std::mutex> guard(pause_mutex_);
  return paused_;
}

bool TScraper::HasEnded() const {
  return ended_.load();
}

bool TScraper::IsHeld() const {
  std::lock_guard<std::mutex> guard(pause_mutex_);
  return held_;
}

void TScraper::SetPaused(bool paused) {
  {
    std::lock_guard<std::mutex> guard(pause_mutex_);
    paused_ = paused;
    auto_resume_from_.reset();
  }
  pause_changed_.notify_all();
}

void TScraper::WaitWhilePaused() {
  std::unique_lock<std::mutex> lock(pause_mutex_);
  held_ = true;
  while (paused_ && !stop_.load()) {
    if (!auto_resume_from_) {
      pause_changed_.wait(lock);
      continue;
    }
    const std::uint32_t now = environment_.Clock->TickCount();
    if (platform::TickDiff(now, *auto_resume_from_) < TickMs(environment_.AutoPause)) {
      // The run's clock may be a test's, moved by hand: looked at again every poll.
      pause_changed_.wait_for(lock, environment_.Fetch.Poll);
      continue;
    }
    // The automatic resume is the operator's resume, line and all.
    lock.unlock();
    Resume();
    lock.lock();
  }
  held_ = false;
}

void TScraper::Execute() {
  RunOutcome outcome = RunOutcome::Failed;
  std::string set_up_failure;
  try {
    if (SetUp(set_up_failure)) {
      bool stopped = false;
      try {
        BuildJobList();
        ReadLimits();
        bool complete = false;
        for (;;) {
          try {
            // Before a pause holds the run, so what it did so far is durable while it waits.
            files_->SyncIfDue(IsPaused());
          } catch (...) {
            ReportError(CurrentErrorMessage());
          }
          // A front end that failed to take an event is the run's error too, reported here
          // rather than where the event was announced.
          if (std::optional<std::string> refusal = channel_->TakeRefusal()) {
            ReportError(*refusal);
          }
          WaitWhilePaused();
          if (stop_.load() || complete) {
            break;
          }
          try {
            complete = RunIteration();
          } catch (...) {
            ReportError(CurrentErrorMessage());
          }
        }
        if (stop_.load()) {
          StopRunningWorkers();
          stopped = true;
        }
      } catch (...) {
        ReportError(CurrentErrorMessage());
      }
      if (!stopped) {
        ReportRunComplete();
      } else if (request_.CheckOnly) {
        Log("Проверка остановлена");
      } else {
        end_->ReportStopped();
      }
      Finish();
      outcome = stopped              ? RunOutcome::Stopped
                : failed_            ? RunOutcome::Failed
                : request_.CheckOnly ? check_.Outcome()
                                     : RunOutcome::Complete;
    }
  } catch (...) {
    // Only running out of memory gets here: the run still ends and frees the front end.
    if (!ended_.load()) {
      ShowBusyState(false);
    }
  }
  ended_.store(true);
  channel_->Ended(outcome, set_up_failure);
  // Stopped workers are waited for only now, with the window already free again.
  ReleaseWorkers();
}

bool TScraper::SetUp(std::string& failure) {
  try {
    RequestMutex = std::make_shared<const platform::NamedLock>(environment_.RequestMutexName);
  } catch (...) {
    // Nothing has been disabled yet: the front end is ready for another start as it is.
    failure = CurrentErrorMessage();
    return false;
  }
  try {
    environment_.Pacing->LastRequestTick.store(0);
    lists_ = std::make_shared<WorkerLists>();
    ShowBusyState(true);
    // Only entries that name a proxy: a blank or broken line must never turn into a request
    // from the operator's own address.
    UsableProxies proxies = SelectUsableProxies(LoadProxyList(request_.Folder + "proxy.txt"));
    proxies_ = std::make_shared<const ProxyList>(std::move(proxies.Entries));
    proxy_records_at_start_ = environment_.Rotation->Health.Records();
    auto services = std::make_shared<WorkerServices>();
    services->Clock = environment_.Clock;
    services->Events = channel_;
    services->Pacing = environment_.Pacing;
    services->RequestMutex = RequestMutex;
    services->Proxies = proxies_;
    services->Rotation = environment_.Rotation;
    services->Fetch = environment_.Fetch;
    services->Hold = hold_;
    services_ = std::move(services);
    skipped_proxy_lines_ = std::move(proxies.SkippedLines);
    Log("Начинаем работу...");
    OpenRun();
    return true;
  } catch (...) {
    failure = CurrentErrorMessage();
    // What was opened is closed; the failure to report is the one that stopped the set-up.
    if (files_) {
      files_->Abandon();
    }
    // The run cannot go on: say why and give the front end back instead of leaving it disabled.
    Log("Ошибка: " + failure);
    ShowBusyState(false);
    return false;
  }
}

void TScraper::OpenRun() {
  files_ = std::make_unique<RunFiles>(request_, environment_, *channel_);
  rows_ = std::make_unique<RowPipeline>(*files_, *channel_);
  end_ = std::make_unique<RunEnd>(request_, environment_, *channel_, *files_, *rows_);
  if (!request_.Team.empty() && !request_.CheckOnly && !request_.ContinueResultsFile) {
    files_->OpenNew(request_.CollectEmails);
    // A copy is its folder's run: two runs in one folder are two copies of the team.
    team_ = std::make_unique<base::TeamJobs>(
        request_.Base, request_.Team, BasePlace(request_.Folder) + files_->Names().ResultsFileName,
        request_.TeamLeaseSeconds);
    jobs_ = std::make_unique<TeamJobSource>(request_, *files_, *team_, *environment_.Clock,
                                            request_.TeamLeaseSeconds);
  } else {
    auto jobs = std::make_unique<LocalJobSource>(request_, *files_);
    if (request_.CheckOnly) {
      files_->OpenForCheck();
    } else if (request_.ContinueResultsFile) {
      RunToContinue run = files_->OpenContinued();
      RunRequest continued = request_;
      continued.CollectEmails = files_->Columns().WithEmail();
      const RunRecorder::Restored restored = jobs->Restore(std::move(run), continued);
      ProgressBarPosition = restored.Finished;
      rows_->CountEarlierRows(restored.Rows);
      files_->OpenLogAndBase();
    } else {
      files_->OpenNew(request_.CollectEmails);
    }
    jobs_ = std::move(jobs);
  }
  if (files_->Columns().WithEmail()) {
    rows_->SearchEmails(EmailSearchSettings(request_, environment_, proxies_));
  }
}

void TScraper::BuildJobList() {
  if (request_.ContinueResultsFile) {
    // The pages finished before the interruption count from the start, not from the first
    // harvest.
    UpdateProgress();
    return;
  }
  if (jobs_->Begin()) {
    Log("Выбранные пункты списка без адреса пропущены");
  }
  LogTeamStatus();
  ProgressBarPosition = 0;
}

bool TScraper::RunIteration() {
  StartStep();
  HarvestStep();
  if (rows_->DeliverAnswers()) {
    UpdateProgress();
  }
  const bool complete = RunComplete();
  if (complete) {
    files_->Recorder().RunComplete();
  }
  files_->SyncIfDue();
  environment_.Clock->SleepMs(TickMs(environment_.LoopSleep));
  return complete;
}

void TScraper::StartStep() {
  // Known organizations are passed over all in one turn: they cost no request and no wait.
  if (const int passed = jobs_->PassOverKnown(); passed > 0) {
    ProgressBarPosition += passed;
    UpdateProgress();
  }
  files_->ReportBaseFailure();
  std::size_t running = 0;
  {
    std::lock_guard<std::mutex> guard(lists_->WorkerListsLock);
    running = lists_->RunningList.size();
  }
  if (static_cast<long long>(running) >= ThreadsLimit) {
    return;
  }
  std::optional<std::string> next = jobs_->Next();
  if (!next) {
    return;
  }
  std::string address = std::move(*next);
  if (analysis::Trim(std::string_view(address)).empty()) {
    return;
  }

  const bool use_proxy = use_proxy_setting_.load();
  if (use_proxy && proxies_->empty()) {
    // The box was ticked during a run that has no usable proxy: sending directly would be
    // exactly what the operator asked not to do, so the run waits until he decides.
    jobs_->GiveBack(std::move(address));
    if (!no_proxy_reported_) {
      no_proxy_reported_ = true;
      std::string line =
          "Прокси включены, но годных прокси в proxy.txt при старте не было: запросы не "
          "отправляются";
      if (!environment_.NoProxyRemedy.empty()) {
        line += ". " + environment_.NoProxyRemedy;
      }
      Log(line);
    }
    return;
  }
  no_proxy_reported_ = false;
  if (use_proxy && !skipped_proxy_lines_.empty()) {
    // Once, when proxies are first used; without the box they do not matter.
    Log(SkippedProxyLinesText(skipped_proxy_lines_));
    skipped_proxy_lines_.clear();
  }

  auto worker = std::make_unique<TScrapingThread>(services_);
  worker->Lists = lists_;
  worker->url = std::move(address);
  worker->UseProxy = use_proxy;
  if (use_proxy) {
    if (auto turn =
            NextUsableProxy(*proxies_, *environment_.Rotation, environment_.Clock->TickCount())) {
      worker->proxy = std::move(turn->Entry);
    }
  }
  worker->RequestInterval = SecondsToMs(RequestIntervalSec);

  // The worker joins RunningList only once it is complete, and leaves it again if its thread
  // cannot start: a worker that never runs would never hand itself over and the run would
  // never end.
  TScrapingThread* started = worker.get();
  files_->Recorder().WorkerStarted(started, started->url);
  workers_.emplace(started, std::move(worker));
  {
    std::lock_guard<std::mutex> guard(lists_->WorkerListsLock);
    lists_->RunningList.push_back(started);
  }
  try {
    if (environment_.BeforeWorkerStart) {
      environment_.BeforeWorkerStart();
    }
    started->Start();
  } catch (...) {
    {
      std::lock_guard<std::mutex> guard(lists_->WorkerListsLock);
      auto& running_list = lists_->RunningList;
      running_list.erase(std::find(running_list.begin(), running_list.end(), started));
    }
    workers_.erase(started);
    throw;
  }
  environment_.Clock->SleepMs(TickMs(environment_.LoopSleep));
  ReadLimits();
}

void TScraper::HarvestStep() {
  TScrapingThread* worker = nullptr;
  {
    std::lock_guard<std::mutex> guard(lists_->WorkerListsLock);
    if (lists_->FinishedList.empty()) {
      return;
    }
    // Only this thread removes entries, so the front stays the same until the removal below.
    worker = lists_->FinishedList.front();
  }
  ++ProgressBarPosition;
  UpdateProgress();
  WaitWhilePaused();

  Log(worker->url + ": " + worker->statusText);
  RunRecorder& recorder = files_->Recorder();
  reading_address_ = recorder.QueuedAddressOf(worker);
  if (reading_address_.empty()) {
    reading_address_ = worker->url;
  }
  row_waits_ = false;
  if (worker->result == FetchOutcome::Fetched) {
    try {
      ReadPage(*worker);
    } catch (...) {
      Log("Ошибка при обработке данных для " + worker->url + ": " + CurrentErrorMessage());
    }
  }
  jobs_->PageDone(reading_address_);
  const bool fetched = worker->result == FetchOutcome::Fetched;
  // Destruction waits for the worker's thread, so the lock must not be held here.
  workers_.erase(worker);
  {
    std::lock_guard<std::mutex> guard(lists_->WorkerListsLock);
    lists_->FinishedList.pop_front();
  }
  // Once the page is off the lists: a refused journal write must not harvest it twice.
  if (row_waits_) {
    recorder.PageFinishedLater(worker, jobs_->Categories());
  } else {
    recorder.PageFinished(worker, fetched, jobs_->Categories());
  }
}

void TScraper::ReadPage(const TScrapingThread& worker) {
  analysis::CategoryByUrl& categories = jobs_->Categories();
  if (environment_.AnalyzePage) {
    environment_.AnalyzePage(worker.html, worker.url, categories, *this);
    return;
  }
  // Asked before reading: a listing adds the lines of its own cards, never one for itself.
  const bool queued_as_organization = categories.Contains(worker.url);
  const analysis::PageReading reading =
      analysis::AnalyzePage(worker.html, worker.url, categories, *this);
  if (request_.CheckOnly) {
    Log(check_.PageRead(worker.url, reading));
    return;
  }
  if (auto alarm = recognition_.Count(reading.Recognised, queued_as_organization, worker.url)) {
    HoldForUnrecognisedPages(*alarm);
  }
}

void TScraper::HoldForUnrecognisedPages(const std::string& text) {
  Log(text);
  channel_->PagesUnrecognised(text);
  // Workers still in the middle of a page send nothing more; a stop reaches them through their
  // own flags, so only a resume lifts this.
  hold_->Set(true);
  // The pause every other hold uses: the pool loop makes the journal durable and waits, and the
  // operator's "пауза" goes on, "стоп" ends it.
  SetPaused(true);
}

bool TScraper::RunComplete() {
  if (rows_->RowsWaiting()) {
    return false;
  }
  const bool queue_empty = jobs_->Empty();
  // Both lists under one holding, so a worker in the middle of its hand-off is never missed.
  std::lock_guard<std::mutex> guard(lists_->WorkerListsLock);
  return lists_->RunningList.empty() && lists_->FinishedList.empty() && queue_empty;
}

void TScraper::StopRunningWorkers() {
  rows_->StopSearches();  // rows still waiting are left to a continued run
  std::lock_guard<std::mutex> guard(lists_->WorkerListsLock);
  for (TScrapingThread* worker : lists_->RunningList) {
    worker->Stop();
  }
}

void TScraper::ReportError(const std::string& message) {
  failed_ = true;
  Log("Ошибка: " + FirstUtf16Units(message, kReportedErrorUnits));
  Log("Включаем паузу на " + PauseDurationText(timings::kAutoPause));
  // A front end that refused the report itself is not reported again: that would never end.
  channel_->TakeRefusal();
  {
    std::lock_guard<std::mutex> guard(pause_mutex_);
    paused_ = true;
    auto_resume_from_ = environment_.Clock->TickCount();
  }
  pause_changed_.notify_all();
  WaitWhilePaused();
}

void TScraper::ReportRunComplete() {
  if (request_.CheckOnly) {
    Log(check_.Verdict());
    return;
  }
  LogTeamStatus();
  end_->ReportComplete(proxies_.get(), proxy_records_at_start_);
}

void TScraper::LogTeamStatus() {
  if (!team_) {
    return;
  }
  try {
    for (const std::string& line :
         TeamStatusLines(request_.Team, team_->Status(), request_.TeamLeaseSeconds)) {
      Log(line);
    }
  } catch (const base::BaseError& error) {
    // The counts are for the operator's eye; a server gone at this moment costs the run nothing.
    Log(error.what());
  }
}

void TScraper::Finish() {
  if (!end_->CloseFiles()) {
    failed_ = true;
  }
  ProgressBarPosition = 0;
  UpdateProgress();
  ShowBusyState(false);
}

void TScraper::ReleaseWorkers() {
  // Destroying a worker stops it and waits for its thread; none of them waits for this one.
  workers_.clear();
  if (rows_) {
    rows_->ReleaseSearches();
  }
  // Then the parts that hold connections (the base's, the team's, the e-mail searches'), here on
  // the run's thread, so that nothing of the network libraries is left for the run's memory to
  // free after this thread has let go of them.
  end_.reset();
  rows_.reset();
  jobs_.reset();
  team_.reset();
  files_.reset();
  services_.reset();
}

bool TScraper::EnqueuePage(const std::string& url) {
  return jobs_->Offer(url);
}

void TScraper::AppendRow(const analysis::OrganizationRow& values) {
  if (request_.CheckOnly) {
    return;
  }
  analysis::RowRecord row{reading_address_, values};
  const bool base_only = jobs_->KnownOrganization(row);
  if (rows_->Take(std::move(row), base_only, use_proxy_setting_.load())) {
    row_waits_ = true;
  }
}

void TScraper::Log(const std::string& text) {
  channel_->Line(text);
}

void TScraper::ShowBusyState(bool busy) {
  if (busy) {
    channel_->Busy(true);
    Log("Начинаем работу по заданному списку");
    return;
  }
  // Before the front end is free again, so an action it takes then finds the run ended.
  ended_.store(true);
  channel_->Busy(false);
}

void TScraper::UpdateProgress() {
  ProgressBarMax = jobs_ ? jobs_->Known() : ProgressBarMax;
  channel_->Progress(
      RunProgress{ProgressBarPosition, ProgressBarMax, rows_ ? rows_->RowsWritten() : 0});
}

void TScraper::ReadLimits() {
  ThreadsLimit = threads_limit_setting_.load();
  RequestIntervalSec = interval_setting_.load();
}

bool WaitUntilRunFreed(const std::weak_ptr<TScraper>& run, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!run.expired()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace mirava::engine
