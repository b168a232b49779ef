/*
 * Handles the command-line side of scheduled runs: adding, listing and removing entries of the
 * system scheduler, and remembering which run a schedule started. AddSchedule turns the options
 * into a RunSelection and a ScheduledRun, under a name not yet taken and with the folder made
 * absolute. ListSchedules shows only the entries whose folder matches that same absolute form.
 * Each schedule owns two files in the folder, schedule-NAME.log and schedule-NAME.run.
 * RecordRunOfSchedule writes the results file's name into the .run file and LastRunOfSchedule
 * reads it back; a failure on either side leads to a new run rather than an error.
 */
#include "cli/schedule_commands.h"

#include <cstdio>

#include "cli/console_events.h"
#include "platform/exe_folder.h"
#include "platform/file_access.h"
#include "schedule/run_selection.h"
#include "schedule/schedule_time.h"

namespace mirava::cli {

namespace {

// The run's selection as the command line gave it.
schedule::RunSelection SelectionOf(const CliOptions& options) {
  schedule::RunSelection selection;
  selection.Cities = options.Cities;
  selection.AllCities = options.AllCities;
  selection.Categories = options.Categories;
  selection.AllCategories = options.AllCategories;
  selection.Threads = options.Threads;
  selection.IntervalSec = options.IntervalSec;
  selection.UseProxy = options.UseProxy;
  selection.NoOpen = options.NoOpen;
  // An OnlyNew left unset is stored as false.
  selection.OnlyNew = options.OnlyNew.value_or(false);
  selection.RefreshDays = options.RefreshDays;
  selection.Emails = options.Emails;
  return selection;
}

}  // namespace

// options.Schedule is dereferenced here, so it must be set before this is called.
schedule::ScheduledRun ScheduledRunOf(const CliOptions& options, const std::string& name,
                                      const std::string& folder, const std::string& program) {
  return schedule::ScheduledRunOf(SelectionOf(options), *options.Schedule, name, folder, program);
}

// One tab-separated line per entry: the name, the time, its description, then the options.
std::string ScheduleListLine(const schedule::ScheduledRun& run) {
  return run.Name + "\t" + schedule::ScheduleTimeText(run.When) + "\t" +
         schedule::ScheduleTimeDescription(run.When) + "\t" + schedule::OptionsText(run);
}

int AddSchedule(const CliOptions& options, const std::string& folder,
                schedule::ISystemScheduler& scheduler) {
  try {
    // ListSchedules compares entries with this same AbsoluteFolder form, so an entry added here is
    // later found for its folder.
    const std::string kept_folder = schedule::AbsoluteFolder(folder);
    // The free name is chosen against the entries listed now. An exception from List or Add ends
    // in the same failure status.
    const std::string name = schedule::FreeScheduleName(scheduler.List());
    const schedule::ScheduledRun run =
        ScheduledRunOf(options, name, kept_folder, platform::ExecutablePath());
    scheduler.Add(run);
    PrintLine(stdout, "Запуск по расписанию добавлен: " +
                          schedule::ScheduleTimeDescription(run.When) + ", папка " + kept_folder +
                          "; " + schedule::OptionsText(run));
    // The name is printed alone on the last line, after the description line.
    PrintLine(stdout, name);
  } catch (const std::exception& error) {
    PrintToStderr(std::string("Расписание не добавлено: ") + error.what());
    return kExitRunFailed;
  }
  return kExitComplete;
}

int ListSchedules(const std::string& folder, schedule::ISystemScheduler& scheduler) {
  std::vector<schedule::ScheduledRun> runs;
  try {
    runs = scheduler.List();
  } catch (const std::exception& error) {
    PrintToStderr(error.what());
    return kExitRunFailed;
  }
  // Entries of other folders are skipped. Finding none is still a success, reported only by a note
  // on standard error.
  const std::string kept_folder = schedule::AbsoluteFolder(folder);
  int listed = 0;
  for (const schedule::ScheduledRun& run : runs) {
    if (schedule::FolderOf(run) == kept_folder) {
      PrintLine(stdout, ScheduleListLine(run));
      ++listed;
    }
  }
  if (listed == 0) {
    PrintToStderr("для папки " + kept_folder + " нет запусков по расписанию");
  }
  return kExitComplete;
}

int RemoveSchedule(const std::string& name, schedule::ISystemScheduler& scheduler) {
  try {
    // A false result means no entry has that name, which is bad input. A thrown error is a run
    // failure instead.
    if (!scheduler.Remove(name)) {
      PrintToStderr("Нет запуска по расписанию с именем «" + name +
                    "»; имена показывает mirava-cli --schedule-list");
      return kExitBadInput;
    }
  } catch (const std::exception& error) {
    PrintToStderr(std::string("Расписание не удалено: ") + error.what());
    return kExitRunFailed;
  }
  PrintLine(stdout, "Запуск по расписанию " + name + " удален");
  return kExitComplete;
}

std::string ScheduleLogPath(const std::string& folder, const std::string& name) {
  return folder + "schedule-" + name + ".log";
}

std::string ScheduleRunPath(const std::string& folder, const std::string& name) {
  return folder + "schedule-" + name + ".run";
}

std::optional<std::string> LastRunOfSchedule(const std::string& folder, const std::string& name) {
  std::optional<std::string> text;
  try {
    text = platform::ReadFileIfPresent(ScheduleRunPath(folder, name));
  } catch (const platform::FileError&) {
    return std::nullopt;  // unreadable: the schedule starts a new run, as on its first day
  }
  if (!text) {
    return std::nullopt;
  }
  // Line ends are trimmed, both the "\n" that RecordRunOfSchedule writes and any "\r". A file
  // holding nothing else counts as no run recorded.
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) {
    text->pop_back();
  }
  return text->empty() ? std::nullopt : text;
}

void RecordRunOfSchedule(const std::string& folder, const std::string& name,
                         const std::string& results_file, std::vector<std::string>& notes) {
  try {
    // On failure this only adds a note, so the run carries on, but the next scheduled start will
    // find no recorded run.
    platform::WriteFileAtomically(ScheduleRunPath(folder, name), results_file + "\n");
  } catch (const platform::FileError& error) {
    notes.push_back(std::string("Не удалось записать, какую работу начало расписание: ") +
                    error.what() + "; если она прервется, следующий запуск начнет новую");
  }
}

}  // namespace mirava::cli
