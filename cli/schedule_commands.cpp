#include "cli/schedule_commands.h"

#include <cstdio>
#include <filesystem>

#include "cli/console_events.h"
#include "platform/exe_folder.h"
#include "platform/file_access.h"
#include "schedule/schedule_time.h"

namespace mirava::cli {

namespace {

constexpr std::string_view kFolderOption = "--folder";

// The run's own options, in the order the help lists them.
std::vector<std::string> RunOptions(const CliOptions& options) {
  std::vector<std::string> words;
  for (const std::string& city : options.Cities) {
    words.insert(words.end(), {"--city", city});
  }
  if (options.AllCities) {
    words.push_back("--all-cities");
  }
  for (const std::string& category : options.Categories) {
    words.insert(words.end(), {"--category", category});
  }
  if (options.AllCategories) {
    words.push_back("--all-categories");
  }
  if (options.Threads) {
    words.insert(words.end(), {"--threads", std::to_string(*options.Threads)});
  }
  if (options.IntervalSec) {
    words.insert(words.end(), {"--interval", std::to_string(*options.IntervalSec)});
  }
  if (options.UseProxy) {
    words.push_back(*options.UseProxy ? "--proxy" : "--no-proxy");
  }
  if (options.NoOpen) {
    words.push_back("--no-open");
  }
  if (options.OnlyNew.value_or(false)) {
    words.push_back("--only-new");
  }
  if (options.RefreshDays) {
    words.insert(words.end(), {"--refresh-days", std::to_string(*options.RefreshDays)});
  }
  if (options.Emails) {
    words.push_back("--emails");
  }
  return words;
}

// The run's options as a person reads them: a value with a blank in quotes.
std::string OptionsText(const schedule::ScheduledRun& run) {
  std::string text;
  bool skip_value = false;
  for (const std::string& word : run.Arguments) {
    if (skip_value) {
      skip_value = false;
      continue;
    }
    if (word == "--scheduled" || word == kFolderOption) {
      skip_value = true;
      continue;
    }
    if (!text.empty()) {
      text += ' ';
    }
    text += word.find(' ') == std::string::npos ? word : "\"" + word + "\"";
  }
  return text;
}

}  // namespace

std::string AbsoluteFolder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::path absolute =
      std::filesystem::absolute(std::filesystem::path(std::u8string(folder.begin(), folder.end())),
                                ignored)
          .lexically_normal();
  const std::u8string text = absolute.generic_u8string();
  std::string result(text.begin(), text.end());
  if (result.empty() || result.back() != '/') {
    result += '/';
  }
  return result;
}

schedule::ScheduledRun ScheduledRunOf(const CliOptions& options, const std::string& name,
                                      const std::string& folder, const std::string& program) {
  schedule::ScheduledRun run;
  run.Name = name;
  run.When = *options.Schedule;
  run.Program = program;
  run.Arguments = {"--scheduled", name, std::string(kFolderOption), folder};
  const std::vector<std::string> own = RunOptions(options);
  run.Arguments.insert(run.Arguments.end(), own.begin(), own.end());
  return run;
}

std::string FolderOf(const schedule::ScheduledRun& run) {
  for (std::size_t i = 0; i + 1 < run.Arguments.size(); ++i) {
    if (run.Arguments[i] == kFolderOption) {
      return run.Arguments[i + 1];
    }
  }
  return {};
}

std::string ScheduleListLine(const schedule::ScheduledRun& run) {
  return run.Name + "\t" + schedule::ScheduleTimeText(run.When) + "\t" +
         schedule::ScheduleTimeDescription(run.When) + "\t" + OptionsText(run);
}

int AddSchedule(const CliOptions& options, const std::string& folder,
                schedule::ISystemScheduler& scheduler) {
  try {
    const std::string kept_folder = AbsoluteFolder(folder);
    const std::string name = schedule::FreeScheduleName(scheduler.List());
    const schedule::ScheduledRun run =
        ScheduledRunOf(options, name, kept_folder, platform::ExecutablePath());
    scheduler.Add(run);
    std::fprintf(stdout, "Запуск по расписанию добавлен: %s, папка %s; %s\n",
                 schedule::ScheduleTimeDescription(run.When).c_str(), kept_folder.c_str(),
                 OptionsText(run).c_str());
    std::fprintf(stdout, "%s\n", name.c_str());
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
  const std::string kept_folder = AbsoluteFolder(folder);
  int listed = 0;
  for (const schedule::ScheduledRun& run : runs) {
    if (FolderOf(run) == kept_folder) {
      std::fprintf(stdout, "%s\n", ScheduleListLine(run).c_str());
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
    if (!scheduler.Remove(name)) {
      PrintToStderr("Нет запуска по расписанию с именем «" + name +
                    "»; имена показывает mirava-cli --schedule-list");
      return kExitBadInput;
    }
  } catch (const std::exception& error) {
    PrintToStderr(std::string("Расписание не удалено: ") + error.what());
    return kExitRunFailed;
  }
  std::fprintf(stdout, "Запуск по расписанию %s удален\n", name.c_str());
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
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) {
    text->pop_back();
  }
  return text->empty() ? std::nullopt : text;
}

void RecordRunOfSchedule(const std::string& folder, const std::string& name,
                         const std::string& results_file, std::vector<std::string>& notes) {
  try {
    platform::WriteFileAtomically(ScheduleRunPath(folder, name), results_file + "\n");
  } catch (const platform::FileError& error) {
    notes.push_back(std::string("Не удалось записать, какую работу начало расписание: ") +
                    error.what() + "; если она прервется, следующий запуск начнет новую");
  }
}

}  // namespace mirava::cli
