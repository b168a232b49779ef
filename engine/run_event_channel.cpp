/*
 * Carries every event of a run to the front end's IRunEvents and copies each log line to the run's
 * log file. Each public call takes the one mutex, then hands its event over through Deliver, which
 * catches what the front end throws and keeps the first message for TakeRefusal. Line and
 * WorkerLine stamp the message and go through Emit, which holds lines in pane form until AttachLog
 * and then writes them to the file. A write failure stops the file quietly; SyncLog or CloseLog
 * throws it once.
 */
#include "engine/run_event_channel.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "analysis/text_encoding.h"
#include "engine/log_line.h"
#include "platform/local_time.h"

namespace mirava::engine {

namespace {

// What the pane gives back for a line: its breaks become line ends, and the characters a text
// pane stores as separators or shows as plain spaces come back as such.
std::string PaneText(const std::string& line) {
  // Works on UTF-16 code units so that each separator listed below is one unit to compare.
  std::u16string text = analysis::Utf8ToUtf16(line);
  std::u16string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A carriage return and the line feed after it become one line end, so "a\r\nb" comes back as
    // "a\nb", and a lone "\r" also becomes "\n".
    if (c == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n') {
        ++i;
      }
      shown += u'\n';
    } else if (c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1) {
      shown += u'\n';
    } else if (c == 0x00A0) {
      shown += u' ';
    } else {
      shown += c;
    }
  }
  return analysis::Utf16ToUtf8(shown);
}

}  // namespace

// Example: position 7 of maximum 5 gives "5 из 5, осталось 0"; a negative maximum counts as 0, so
// std::clamp always gets a low bound no higher than its high bound.
std::string ProgressHint(int position, int maximum) {
  const int shown_maximum = std::max(maximum, 0);
  const int shown_position = std::clamp(position, 0, shown_maximum);
  return std::to_string(shown_position) + " из " + std::to_string(shown_maximum) + ", осталось " +
         std::to_string(shown_maximum - shown_position);
}

RunEventChannel::RunEventChannel(std::shared_ptr<IRunEvents> events, LogTimestampSource timestamp)
    : events_(std::move(events)), timestamp_(std::move(timestamp)) {
  // An empty source falls back to the platform's local timestamp, so timestamp_ can always be
  // called.
  if (!timestamp_) {
    timestamp_ = [] { return platform::LocalLogTimestamp(); };
  }
}

template <typename Event>
bool RunEventChannel::Deliver(Event&& event) {
  // Callers already hold mutex_. Only the first refusal is kept until TakeRefusal takes it; later
  // ones are dropped.
  try {
    event(*events_);
    return true;
  } catch (const std::exception& error) {
    if (!refusal_) {
      refusal_ = error.what();
    }
  } catch (...) {
    if (!refusal_) {
      refusal_ = "неизвестная ошибка";
    }
  }
  return false;
}

std::optional<std::string> RunEventChannel::TakeRefusal() {
  std::lock_guard<std::mutex> guard(mutex_);
  return std::exchange(refusal_, std::nullopt);
}

void RunEventChannel::Busy(bool busy) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A new run clears the pane, so the lines kept from the previous run are dropped with it.
  if (busy) {
    pending_.clear();
  }
  Deliver([busy](IRunEvents& events) { events.BusyChanged(busy); });
}

void RunEventChannel::Line(std::string_view message) {
  std::lock_guard<std::mutex> guard(mutex_);
  Emit(FormatLogLine(timestamp_(), message));
}

void RunEventChannel::WorkerLine(std::string_view proxy, std::string_view message) {
  std::lock_guard<std::mutex> guard(mutex_);
  Emit(FormatWorkerLogLine(timestamp_(), proxy, message));
}

void RunEventChannel::Emit(std::string line) {
  // Announced first: a line the front end refused was never shown, so it is not kept either.
  if (!Deliver([&line](IRunEvents& events) { events.LogLine(line); })) {
    return;
  }
  // Once the log is closed, or a write has failed, lines still reach the front end but never the
  // file.
  if (log_closed_) {
    return;
  }
  // Before AttachLog the line is kept in the form the pane shows, to be written once a file
  // exists.
  if (!log_) {
    pending_.push_back(PaneText(line));
    return;
  }
  try {
    log_->WriteLine(PaneText(line));
  } catch (const std::exception& error) {
    log_failure_ = error.what();
    log_.reset();
    log_closed_ = true;
  }
}

void RunEventChannel::AttachLog(std::unique_ptr<output::RunLogWriter> log) {
  std::lock_guard<std::mutex> guard(mutex_);
  log_ = std::move(log);
  log_closed_ = false;
  // These writes happen under the lock, so the earlier lines land in the file before any new line.
  for (const std::string& line : pending_) {
    log_->WriteLine(line);
  }
  pending_.clear();
  // Releases the buffer, since nothing goes to pending_ again while a log is attached.
  pending_.shrink_to_fit();
}

void RunEventChannel::SyncLog() {
  std::lock_guard<std::mutex> guard(mutex_);
  ThrowLogFailure();
  if (log_) {
    log_->Sync();
  }
}

void RunEventChannel::CloseLog() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Closed and cleared before a kept failure is thrown, so even a throwing call stops all further
  // writes to the file.
  log_closed_ = true;
  pending_.clear();
  ThrowLogFailure();
  if (log_) {
    // Moved out first, so log_ is empty even when Sync or Close throws.
    const std::unique_ptr<output::RunLogWriter> log = std::move(log_);
    log->Sync();
    log->Close();
  }
}

void RunEventChannel::ThrowLogFailure() {
  if (!log_failure_.empty()) {
    // Told once; the log has stopped.
    throw std::runtime_error(std::exchange(log_failure_, std::string()));
  }
}

void RunEventChannel::Progress(const RunProgress& progress) {
  std::lock_guard<std::mutex> guard(mutex_);
  Deliver([&progress](IRunEvents& events) { events.ProgressChanged(progress); });
}

void RunEventChannel::PagesUnrecognised(const std::string& message) {
  std::lock_guard<std::mutex> guard(mutex_);
  Deliver([&message](IRunEvents& events) { events.PagesUnrecognised(message); });
}

void RunEventChannel::BaseUnavailable(const std::string& message) {
  std::lock_guard<std::mutex> guard(mutex_);
  Deliver([&message](IRunEvents& events) { events.BaseUnavailable(message); });
}

void RunEventChannel::FilesChosen(const std::string& results_file, const std::string& log_file) {
  std::lock_guard<std::mutex> guard(mutex_);
  Deliver([&](IRunEvents& events) { events.FilesChosen(results_file, log_file); });
}

void RunEventChannel::Ended(RunOutcome outcome, const std::string& message) {
  std::lock_guard<std::mutex> guard(mutex_);
  Deliver([outcome, &message](IRunEvents& events) { events.RunEnded(outcome, message); });
}

}  // namespace mirava::engine
