/*
 * Keeps scheduled runs in the user's crontab by running the crontab program. ReadLines runs it
 * with -l and splits the output into lines. WriteLines joins lines back together and feeds them to
 * it with - on standard input. List, Add and Remove each read the whole table afresh and pick out
 * our lines with ParseCrontabLine. A change writes the whole table back, so the lines of others
 * pass through as they came. Nothing holds the table between calls.
 */
#include "schedule/crontab_scheduler.h"

#include <utility>
#include <variant>

#include "platform/child_process.h"
#include "platform/system_error.h"
#include "schedule/crontab_entry.h"

namespace mirava::schedule {

namespace {

// The crontab program's own words, on one line, for the end of a message.
std::string ProgramWords(const platform::ProgramResult& result) {
  // Prefers the error output and falls back to the normal output; trailing line ends are dropped
  // and inner ones become spaces, so the text fits at the end of a one-line message.
  std::string words = result.Errors.empty() ? result.Output : result.Errors;
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r')) {
    words.pop_back();
  }
  for (char& c : words) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return words;
}

}  // namespace

CrontabScheduler::CrontabScheduler(std::string program, std::chrono::milliseconds limit)
    : program_(std::move(program)), limit_(limit) {}

std::vector<std::string> CrontabScheduler::ReadLines() {
  platform::ProgramResult result;
  try {
    // Runs with no input and the time limit; a SystemError from this call is reported with a hint
    // that the cron package is needed.
    result = platform::RunProgram(program_, {"-l"}, "", limit_);
  } catch (const platform::SystemError& error) {
    throw ScheduleError(std::string(error.what()) + " (нужен пакет cron)");
  }
  if (result.TimedOut) {
    throw ScheduleError("Программа " + program_ + " не ответила вовремя");
  }
  if (result.ExitCode != 0) {
    // The user's first schedule: there is no crontab to read yet.
    if (result.Errors.find("no crontab for") != std::string::npos) {
      // Only this message counts as an empty table; any other failing exit is an error.
      return {};
    }
    throw ScheduleError("Не удалось прочитать расписание cron (" + program_ +
                        " -l): " + ProgramWords(result));
  }
  std::vector<std::string> lines;
  std::size_t begin = 0;
  const std::string& text = result.Output;
  // Splits on '\n' only: a final newline adds no empty line, a blank line inside is kept as an
  // empty line, and any '\r' stays part of its line.
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) {
      end = text.size();
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

void CrontabScheduler::WriteLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    // Every line gets its newline, the last one included, so the table ends the way each line
    // does.
    text += line + "\n";
  }
  platform::ProgramResult result;
  try {
    // "-" makes crontab read the new table from its standard input, which is `text`.
    result = platform::RunProgram(program_, {"-"}, text, limit_);
  } catch (const platform::SystemError& error) {
    throw ScheduleError(std::string(error.what()) + " (нужен пакет cron)");
  }
  if (result.TimedOut) {
    throw ScheduleError("Программа " + program_ + " не ответила вовремя");
  }
  // crontab checks the whole table before it installs it: a refusal leaves the old one.
  if (result.ExitCode != 0) {
    throw ScheduleError("Расписание cron не изменено (" + program_ +
                        " -): " + ProgramWords(result));
  }
}

std::vector<ScheduledRun> CrontabScheduler::List() {
  std::vector<ScheduledRun> runs;
  for (const std::string& line : ReadLines()) {
    if (std::optional<ScheduledRun> run = ParseCrontabLine(line)) {
      runs.push_back(std::move(*run));
    }
  }
  return runs;
}

void CrontabScheduler::Add(const ScheduledRun& run) {
  auto line = CrontabLine(run);
  if (const auto* error = std::get_if<CrontabEntryError>(&line)) {
    throw ScheduleError(error->Message);
  }
  // The table is read only after the line is built, so a run that cannot be written never reaches
  // the crontab program.
  std::vector<std::string> lines = ReadLines();
  for (const std::string& existing : lines) {
    // Only lines that parse as ours count, so a line that merely contains the mark but is out of
    // shape does not block the name.
    if (const std::optional<ScheduledRun> other = ParseCrontabLine(existing);
        other && other->Name == run.Name) {
      throw ScheduleError("Расписание с именем " + run.Name + " уже есть");
    }
  }
  // The new line goes last, and the other lines keep their order.
  lines.push_back(std::get<std::string>(std::move(line)));
  WriteLines(lines);
}

bool CrontabScheduler::Remove(const std::string& name) {
  std::vector<std::string> lines = ReadLines();
  std::vector<std::string> kept;
  for (std::string& line : lines) {
    const std::optional<ScheduledRun> run = ParseCrontabLine(line);
    // Lines that do not parse, including ours that were edited out of shape, are kept; every
    // well-formed line with this name is dropped, however many there are.
    if (!run || run->Name != name) {
      kept.push_back(std::move(line));
    }
  }
  // Nothing matched, so the result is false and the crontab is not rewritten.
  if (kept.size() == lines.size()) {
    return false;
  }
  WriteLines(kept);
  return true;
}

}  // namespace mirava::schedule
