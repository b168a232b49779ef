/*
 * Turns a RunSelection into mirava-cli options and reads a kept run's arguments back.
 * ScheduledRunOf puts "--scheduled NAME" and "--folder F" first and the selection's options after
 * them. FolderOf and OptionsText rely on that pairing of option and value to find the folder, or
 * to drop the name and folder for display. AbsoluteFolder gives the folder the form a schedule
 * keeps.
 */
#include "schedule/run_selection.h"

#include <filesystem>

namespace mirava::schedule {

namespace {

constexpr std::string_view kFolderOption = "--folder";

}  // namespace

// Only options that are set are written: an empty list, a false flag or an unset optional adds
// nothing. For example, Cities {"A"} with Threads 4 gives --city A --threads 4.
std::vector<std::string> SelectionArguments(const RunSelection& selection) {
  std::vector<std::string> words;
  for (const std::string& city : selection.Cities) {
    words.insert(words.end(), {"--city", city});
  }
  if (selection.AllCities) {
    words.push_back("--all-cities");
  }
  for (const std::string& category : selection.Categories) {
    words.insert(words.end(), {"--category", category});
  }
  if (selection.AllCategories) {
    words.push_back("--all-categories");
  }
  if (selection.Threads) {
    words.insert(words.end(), {"--threads", std::to_string(*selection.Threads)});
  }
  if (selection.IntervalSec) {
    words.insert(words.end(), {"--interval", std::to_string(*selection.IntervalSec)});
  }
  if (selection.UseProxy) {
    // UseProxy has three states: unset writes nothing, true writes --proxy and false writes
    // --no-proxy.
    words.push_back(*selection.UseProxy ? "--proxy" : "--no-proxy");
  }
  if (selection.NoOpen) {
    words.push_back("--no-open");
  }
  if (selection.OnlyNew) {
    words.push_back("--only-new");
  }
  if (selection.RefreshDays) {
    words.insert(words.end(), {"--refresh-days", std::to_string(*selection.RefreshDays)});
  }
  if (selection.Emails) {
    words.push_back("--emails");
  }
  return words;
}

std::string AbsoluteFolder(const std::string& folder) {
  // With an error code, std::filesystem::absolute returns an empty path on failure, and an empty
  // path ends here as "/".
  std::error_code ignored;
  // The bytes go in as a u8string, so the folder's UTF-8 is read as UTF-8 whatever the system's
  // narrow encoding is.
  std::filesystem::path absolute =
      std::filesystem::absolute(std::filesystem::path(std::u8string(folder.begin(), folder.end())),
                                ignored)
          .lexically_normal();
  // The generic form uses '/' on every system; for example, "data" resolved under /home/u becomes
  // /home/u/data, then /home/u/data/.
  const std::u8string text = absolute.generic_u8string();
  std::string result(text.begin(), text.end());
  if (result.empty() || result.back() != '/') {
    result += '/';
  }
  return result;
}

ScheduledRun ScheduledRunOf(const RunSelection& selection, const ScheduleTime& when,
                            const std::string& name, const std::string& folder,
                            const std::string& program) {
  ScheduledRun run;
  run.Name = name;
  run.When = when;
  run.Program = program;
  run.Arguments = {"--scheduled", name, std::string(kFolderOption), folder};
  const std::vector<std::string> own = SelectionArguments(selection);
  run.Arguments.insert(run.Arguments.end(), own.begin(), own.end());
  return run;
}

std::string FolderOf(const ScheduledRun& run) {
  // The bound i + 1 < size keeps a --folder that is the last word, with no value after it, from
  // being read past the end; the first --folder found wins.
  for (std::size_t i = 0; i + 1 < run.Arguments.size(); ++i) {
    if (run.Arguments[i] == kFolderOption) {
      return run.Arguments[i + 1];
    }
  }
  return {};
}

std::string OptionsText(const ScheduledRun& run) {
  std::string text;
  bool skip_value = false;
  for (const std::string& word : run.Arguments) {
    if (skip_value) {
      skip_value = false;
      continue;
    }
    // The word after --scheduled or --folder is its value and is skipped along with it; for
    // example, --scheduled m1 --folder /d/ --threads 4 gives "--threads 4".
    if (word == "--scheduled" || word == kFolderOption) {
      skip_value = true;
      continue;
    }
    if (!text.empty()) {
      text += ' ';
    }
    // Only a space causes quoting, and the word goes into double quotes as it is, with nothing
    // inside escaped.
    text += word.find(' ') == std::string::npos ? word : "\"" + word + "\"";
  }
  return text;
}

}  // namespace mirava::schedule
