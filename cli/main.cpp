// mirava-cli: a crawl without a window, on the same core and the same files as the window.
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/server_base.h"
#include "base/team_jobs.h"
#include "cli/cli_options.h"
#include "cli/console_events.h"
#include "cli/schedule_commands.h"
#include "config/settings.h"
#include "engine/base_export.h"
#include "engine/http_client.h"
#include "engine/log_line.h"
#include "engine/proxy_list.h"
#include "engine/run_base.h"
#include "engine/run_continuation.h"
#include "engine/run_environment.h"
#include "engine/scraper.h"
#include "engine/team_status_text.h"
#include "output/field_coverage.h"
#include "output/run_log.h"
#include "platform/clock.h"
#include "platform/desktop_open.h"
#include "platform/exe_folder.h"
#include "platform/file_access.h"
#include "platform/local_time.h"
#include "platform/program_arguments.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "platform/unattended.h"
#include "schedule/system_scheduler.h"

namespace {

using namespace mirava;

using cli::PrintToStderr;

// The folder as the files' names are made from it: with the system's own separator at its end
// ("/" on Linux, "\\" on Windows) unless it ends with a separator already.
std::string WithTrailingSlash(std::string folder) {
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  if (folder.empty()) {
    return std::string(".") + kSeparator;
  }
  if (folder.back() != '/' && folder.back() != kSeparator) {
    folder += kSeparator;
  }
  return folder;
}

int ExitStatus(engine::RunOutcome outcome) {
  switch (outcome) {
    case engine::RunOutcome::Complete:
      return cli::kExitComplete;
    case engine::RunOutcome::Stopped:
      return cli::kExitStopped;
    case engine::RunOutcome::PagesUnrecognised:
      return cli::kExitPagesUnrecognised;
    case engine::RunOutcome::Failed:
      break;
  }
  return cli::kExitRunFailed;
}

// Shows the run's events until it has ended; passes on stop requests.
int Follow(const std::weak_ptr<engine::TScraper>& run, cli::ConsoleEvents& events,
           std::function<std::string()> proxy_account,
           const std::function<void(const cli::ConsoleEvents::Event&)>& files_chosen) {
  cli::ProgressPrinter progress(stderr, platform::StandardErrorIsTerminal(),
                                std::chrono::seconds(5), std::move(proxy_account));
  const bool shared_terminal =
      platform::StandardErrorIsTerminal() && platform::StandardOutputIsTerminal();
  bool stop_passed = false;
  bool pages_unrecognised = false;
  std::string coverage;      // the run's coverage line, repeated in the summary
  std::string base_counts;   // and its line of the organization base
  std::string email_counts;  // and its line of the e-mails from the organizations' sites
  for (;;) {
    if (!stop_passed && (platform::InterruptCount() > 0 || platform::TerminationRequested())) {
      stop_passed = true;
      if (const auto alive = run.lock()) {
        alive->Stop();
      }
    }
    const std::optional<cli::ConsoleEvents::Event> event =
        events.Next(std::chrono::milliseconds(100));
    if (!event) {
      progress.Redraw(std::chrono::steady_clock::now());
      continue;
    }
    switch (event->Type) {
      case cli::ConsoleEvents::Event::Kind::Log:
        if (shared_terminal) {
          progress.ClearLine();
        }
        cli::PrintLine(stdout, event->Text);
        if (const std::size_t at = event->Text.find(output::kCoverageLinePrefix);
            at != std::string::npos) {
          coverage = event->Text.substr(at);
        }
        if (const std::size_t at = event->Text.find(engine::kBaseSummaryPrefix);
            at != std::string::npos) {
          base_counts = event->Text.substr(at);
        }
        if (const std::size_t at = event->Text.find(engine::kEmailSummaryPrefix);
            at != std::string::npos) {
          email_counts = event->Text.substr(at);
        }
        break;
      case cli::ConsoleEvents::Event::Kind::Progress:
        progress.Update(event->Progress, std::chrono::steady_clock::now());
        break;
      case cli::ConsoleEvents::Event::Kind::PagesUnrecognised:
        // Nobody is there to decide: the run stops as on Ctrl+C and stays continuable.
        pages_unrecognised = true;
        if (!stop_passed) {
          stop_passed = true;
          if (const auto alive = run.lock()) {
            alive->Stop();
          }
        }
        break;
      case cli::ConsoleEvents::Event::Kind::FilesChosen:
        files_chosen(*event);
        break;
      case cli::ConsoleEvents::Event::Kind::Ended:
        progress.Finish(std::chrono::steady_clock::now());
        if (!coverage.empty()) {
          PrintToStderr(coverage);
        }
        if (!email_counts.empty()) {
          PrintToStderr(email_counts);
        }
        if (!base_counts.empty()) {
          PrintToStderr(base_counts);
        }
        if (!event->Text.empty()) {
          PrintToStderr(event->Text);
        }
        if (pages_unrecognised) {
          PrintToStderr(
              "работа остановлена: страницы сайта перестали распознаваться. Откройте в браузере "
              "адрес из лога; когда сайт снова в порядке, продолжите: mirava-cli --continue");
          return cli::kExitPagesUnrecognised;
        }
        return ExitStatus(event->Outcome);
    }
  }
}

// --export-base: the folder's organization base into a workbook, nothing else.
int ExportBase(const std::string& folder, const std::string& base_address,
               const std::string& workbook_path,
               const std::optional<cli::CliOptions::Date>& since) {
  std::optional<base::EpochSeconds> since_moment;
  if (since) {
    const std::optional<std::time_t> midnight =
        platform::LocalMidnight(since->Year, since->Month, since->Day);
    if (!midnight) {
      PrintToStderr("Такого дня нет в календаре: --since " + std::to_string(since->Year) + "-" +
                    std::to_string(since->Month) + "-" + std::to_string(since->Day));
      return cli::kExitBadInput;
    }
    since_moment = static_cast<base::EpochSeconds>(*midnight);
  }
  try {
    if (const auto problem = engine::ServerBaseProblem(folder, base_address)) {
      PrintToStderr(*problem);
      return cli::kExitBadInput;
    }
    const long long count =
        engine::ExportOrganizationBase(folder, base_address, workbook_path, since_moment);
    cli::PrintLine(stdout, "База организаций выгружена в файл " + workbook_path +
                               ", организаций: " + std::to_string(count));
  } catch (const std::exception& error) {
    PrintToStderr(error.what());
    return cli::kExitRunFailed;
  }
  return cli::kExitComplete;
}

// --team-status: how a team's selection stands on the server base, nothing else.
int ShowTeamStatus(const std::string& base_address, const std::string& team) {
  if (!base::IsServerAddress(base_address)) {
    PrintToStderr(
        "Общие задания хранятся в общей базе на сервере PostgreSQL: укажите --base или Base в "
        "settings.ini папки");
    return cli::kExitBadInput;
  }
  try {
    for (const std::string& line :
         engine::TeamStatusLines(team, base::ReadTeamStatus(base_address, team),
                                 engine::RunRequest{}.TeamLeaseSeconds)) {
      cli::PrintLine(stdout, line);
    }
  } catch (const std::exception& error) {
    PrintToStderr(error.what());
    return cli::kExitRunFailed;
  }
  return cli::kExitComplete;
}

// What an exit status means, for the last line of a scheduled run's logs.
std::string ExitStatusText(int status) {
  switch (status) {
    case cli::kExitComplete:
      return "сбор завершен";
    case cli::kExitRunFailed:
      return "ошибка во время работы";
    case cli::kExitBadInput:
      return "неверные параметры или файлы списков";
    case cli::kExitStopped:
      return "работа остановлена";
    case cli::kExitPagesUnrecognised:
      return "страницы сайта перестали распознаваться";
    default:
      return "работа прервана";
  }
}

// A run the scheduler started: nobody watches its console, so what it prints goes to the
// schedule's log, and its exit status ends that log and the run's own.
class ScheduledRunLog {
 public:
  ScheduledRunLog(std::string folder, std::string name)
      : folder_(std::move(folder)), name_(std::move(name)) {}

  // Standard output and error to schedule-NAME.log from now on; when that log cannot be opened,
  // the output stays where the scheduler sends it.
  void Open() {
    try {
      platform::AppendStandardOutputsTo(cli::ScheduleLogPath(folder_, name_));
    } catch (const std::exception& error) {
      PrintToStderr(std::string("Не удалось открыть лог расписания: ") + error.what());
      return;
    }
    cli::PrintLine(stdout, engine::FormatLogLine(platform::LocalLogTimestamp(),
                                                 "Запуск по расписанию " + name_));
  }

  void RunLogIs(const std::string& log_file) { run_log_ = log_file; }

  // The status as the last line of both logs; returns it.
  int End(int status) {
    const std::string line = engine::FormatLogLine(
        platform::LocalLogTimestamp(), "Код завершения mirava-cli: " + std::to_string(status) +
                                           " (" + ExitStatusText(status) + ")");
    cli::PrintLine(stdout, line);
    if (!run_log_.empty()) {
      const std::string path = folder_ + run_log_;
      try {
        if (const std::optional<std::string> bytes = platform::ReadFileIfPresent(path)) {
          output::RunLogWriter log(platform::OpenSinkForAppend(path, bytes->size()));
          log.WriteLine(line);
          log.Close();
        }
      } catch (const std::exception& error) {
        PrintToStderr(std::string("Не удалось дописать код завершения в лог работы: ") +
                      error.what());
      }
    }
    return status;
  }

 private:
  std::string folder_;
  std::string name_;
  std::string run_log_;  // log<m>.txt once the run has chosen it
};

// The scheduled run goes on with the run its schedule started last when that one is the folder's
// unfinished run; otherwise it starts anew, as on its first day.
bool ContinuesItsOwnRun(const std::string& folder, const std::string& name) {
  const std::optional<std::string> last = cli::LastRunOfSchedule(folder, name);
  if (!last) {
    return false;
  }
  std::optional<engine::UnfinishedRun> unfinished;
  try {
    unfinished = engine::FindUnfinishedRun(folder);
  } catch (const std::exception&) {
    return false;  // the note about the folder comes with the new run's start
  }
  return unfinished && unfinished->ResultsFileName == *last && !unfinished->Damage;
}

}  // namespace

int main(int argc, char* argv[]) {
  platform::PrepareStandardStreams();
  platform::NoSystemDialogs();
  const auto parsed = cli::ParseArguments(platform::ProgramArguments(argc, argv));
  if (const auto* error = std::get_if<cli::UsageError>(&parsed)) {
    PrintToStderr(error->Message);
    cli::PrintLine(stderr, "mirava-cli --help: справка / help");
    return cli::kExitBadInput;
  }
  const cli::CliOptions& options = std::get<cli::CliOptions>(parsed);
  if (options.Help) {
    platform::WriteText(stdout, cli::HelpText());
    return cli::kExitComplete;
  }

  std::setlocale(LC_TIME, "");
  std::string folder;
  try {
    folder = options.Folder ? WithTrailingSlash(*options.Folder) : platform::ExecutableFolder();
  } catch (const std::exception& error) {
    PrintToStderr(error.what());
    return cli::kExitRunFailed;
  }
  if (options.ExportBase) {
    return ExportBase(
        folder,
        options.Base.value_or(config::ReadSettings(folder + config::kSettingsFileName).Base),
        *options.ExportBase, options.Since);
  }
  if (options.TeamStatus) {
    return ShowTeamStatus(
        options.Base.value_or(config::ReadSettings(folder + config::kSettingsFileName).Base),
        *options.TeamStatus);
  }
  if (options.ScheduleList || options.ScheduleRemove) {
    const std::unique_ptr<schedule::ISystemScheduler> scheduler = schedule::SystemScheduler();
    return options.ScheduleList ? cli::ListSchedules(folder, *scheduler)
                                : cli::RemoveSchedule(*options.ScheduleRemove, *scheduler);
  }
  std::optional<ScheduledRunLog> scheduled_log;
  cli::CliOptions run_options = options;
  if (options.Scheduled) {
    scheduled_log.emplace(folder, *options.Scheduled);
    scheduled_log->Open();
    run_options.Continue = ContinuesItsOwnRun(folder, *options.Scheduled);
  }
  // A scheduled run's every end writes its status into its log.
  const auto finish = [&scheduled_log](int status) {
    return scheduled_log ? scheduled_log->End(status) : status;
  };
  std::vector<std::string> warnings;
  const auto request = cli::MakeRunRequest(run_options, folder, warnings);
  for (const std::string& warning : warnings) {
    PrintToStderr(warning);
  }
  if (const auto* error = std::get_if<cli::UsageError>(&request)) {
    PrintToStderr(error->Message);
    return finish(cli::kExitBadInput);
  }
  if (const auto error = cli::CheckFolderWritable(folder)) {
    PrintToStderr(error->Message);
    return finish(cli::kExitBadInput);
  }
  if (options.Schedule) {
    // Checked as the run itself would be; the scheduler starts it later.
    const std::unique_ptr<schedule::ISystemScheduler> scheduler = schedule::SystemScheduler();
    return cli::AddSchedule(options, folder, *scheduler);
  }
  engine::RunRequest run_request = std::get<engine::RunRequest>(request);
  std::vector<std::string> notes;
  // A check leaves the folder's unfinished run alone and has nothing to say of it.
  const auto unfinished_error =
      options.Check ? std::nullopt
                    : cli::ApplyUnfinishedRun(run_options, folder, run_request, notes);
  for (const std::string& note : notes) {
    PrintToStderr(note);
  }
  if (unfinished_error) {
    PrintToStderr(unfinished_error->Message);
    return finish(cli::kExitBadInput);
  }
  // A team's server that cannot be used stops the run before it starts: its rows would miss the
  // team's base. A check writes into no base.
  if (!run_request.CheckOnly) {
    if (const auto problem = engine::ServerBaseProblem(folder, run_request.Base)) {
      PrintToStderr(*problem);
      return finish(cli::kExitBadInput);
    }
  }
  if (!run_request.Team.empty()) {
    if (const auto problem = engine::TeamSelectionProblem(run_request)) {
      PrintToStderr(*problem);
      return finish(cli::kExitBadInput);
    }
  }

  // Before any thread exists: the HTTP library's global set-up is not thread-safe.
  engine::InitHttpGlobally();
  // The first interrupt asks for a stop as the button does; the second ends at once.
  platform::WatchStopSignals(cli::kExitInterrupted);

  auto events = std::make_shared<cli::ConsoleEvents>();
  engine::RunEnvironment environment = engine::ProgramRunEnvironment();
  environment.Events = events;
  const auto rotation = environment.Rotation;
  const auto clock = environment.Clock;
  const bool open_workbook = !options.NoOpen && platform::DesktopPresent();
  environment.OpenWorkbook = [open_workbook](const std::string& path) {
    if (open_workbook) {
      platform::OpenWithDesktop(path);
    }
  };

  std::weak_ptr<engine::TScraper> run;
  try {
    std::shared_ptr<engine::TScraper> started =
        engine::TScraper::Create(std::move(environment), std::move(run_request));
    run = started;
    started->Start();
  } catch (const std::exception& error) {
    PrintToStderr(std::string("Ошибка: ") + error.what());
    return finish(cli::kExitRunFailed);
  }
  const auto files_chosen = [&](const cli::ConsoleEvents::Event& files) {
    if (scheduled_log) {
      scheduled_log->RunLogIs(files.LogFile);
      std::vector<std::string> record_notes;
      cli::RecordRunOfSchedule(folder, *options.Scheduled, files.Text, record_notes);
      for (const std::string& note : record_notes) {
        PrintToStderr(note);
      }
    }
  };
  const int status = finish(Follow(
      run, *events,
      [rotation, clock] {
        return engine::ProxyHealthAccountText(rotation->Health.Records(), clock->TickCount());
      },
      files_chosen));
  std::fflush(stdout);
  std::fflush(stderr);
  // Stopped workers break their requests off at once; the process ends normally once the run has
  // freed itself. Everything of the run is on disk already, so a worker the stop cannot reach
  // (a name lookup that hangs) is not waited for beyond the bound.
  if (!engine::WaitUntilRunFreed(run, engine::timings::kStoppedRunFreeWait)) {
    std::_Exit(status);
  }
  return status;
}
