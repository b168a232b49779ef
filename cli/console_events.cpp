/*
 * Turns the run's callbacks from its threads into queued events, and writes progress for the
 * console. Each override builds an Event and hands it to Push, which appends it under the mutex
 * and wakes one waiter. Next, on the reading thread, waits up to a timeout and takes the events
 * off in the order they came. ProgressPrinter keeps the last progress and the moment it last
 * printed, so that Update, Redraw and Finish can decide whether to call Print. Print either
 * rewrites one terminal line in place or appends a plain line, and ClearLine erases the live line
 * so other output does not run into it.
 */
#include "cli/console_events.h"

#include <utility>

#include "platform/terminal.h"

namespace mirava::cli {

namespace {

// Whole seconds as hours:minutes:seconds with hours unpadded and not wrapped at a day: 3725 gives
// 1:02:05, and 90000 gives 25:00:00.
std::string Duration(long long seconds) {
  const long long hours = seconds / 3600;
  const int minutes = static_cast<int>(seconds / 60 % 60);
  const int rest = static_cast<int>(seconds % 60);
  char text[64];
  std::snprintf(text, sizeof text, "%lld:%02d:%02d", hours, minutes, rest);
  return text;
}

}  // namespace

void ConsoleEvents::BusyChanged(bool) {
  // The log lines around it say what the operator needs to know.
}

// Only Text is set, because the Type of a new Event is already Kind::Log.
void ConsoleEvents::LogLine(const std::string& line) {
  Event event;
  event.Text = line;
  Push(std::move(event));
}

void ConsoleEvents::ProgressChanged(const engine::RunProgress& progress) {
  Event event;
  event.Type = Event::Kind::Progress;
  event.Progress = progress;
  Push(std::move(event));
}

void ConsoleEvents::PagesUnrecognised(const std::string& message) {
  Event event;
  event.Type = Event::Kind::PagesUnrecognised;
  event.Text = message;
  Push(std::move(event));
}

// The results file travels in Text and the log file in LogFile, so readers must look at both
// fields.
void ConsoleEvents::FilesChosen(const std::string& results_file, const std::string& log_file) {
  Event event;
  event.Type = Event::Kind::FilesChosen;
  event.Text = results_file;
  event.LogFile = log_file;
  Push(std::move(event));
}

void ConsoleEvents::RunEnded(engine::RunOutcome outcome, const std::string& message) {
  Event event;
  event.Type = Event::Kind::Ended;
  event.Text = message;
  event.Outcome = outcome;
  Push(std::move(event));
}

// The lock is released before the notify, so the woken reader does not block at once on a mutex
// that is still held.
void ConsoleEvents::Push(Event event) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(std::move(event));
  }
  ready_.notify_one();
}

std::optional<ConsoleEvents::Event> ConsoleEvents::Next(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers spurious wake-ups and returns at once if events are already queued. It is
  // false only when the timeout passes with the queue still empty.
  if (!ready_.wait_for(lock, timeout, [this] { return !events_.empty(); })) {
    return std::nullopt;
  }
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void PrintLine(std::FILE* stream, const std::string& line) {
  platform::WriteText(stream, line + "\n");
}

void PrintToStderr(const std::string& message) {
  PrintLine(stderr, "mirava-cli: " + message);
}

std::string ProgressText(const engine::RunProgress& progress, std::chrono::seconds elapsed) {
  std::string text = "страниц " + std::to_string(progress.Position) + " из " +
                     std::to_string(progress.Maximum) + ", строк " + std::to_string(progress.Rows) +
                     ", прошло " + Duration(elapsed.count());
  // The remaining time scales the time spent per page. For 12 of 40 pages after 83 s, 83*28/12 =
  // 193 s, shown as 0:03:13. The guard skips the estimate before the first page, which avoids
  // dividing by zero, and skips it once the count is done.
  if (progress.Position > 0 && progress.Maximum > progress.Position) {
    const long long left =
        elapsed.count() * (progress.Maximum - progress.Position) / progress.Position;
    text += ", осталось ~" + Duration(left);
  }
  return text;
}

ProgressPrinter::ProgressPrinter(std::FILE* out, bool terminal, std::chrono::seconds plain_every,
                                 std::function<std::string()> account)
    : out_(out),
      terminal_(terminal),
      plain_every_(plain_every),
      account_(std::move(account)),
      started_(std::chrono::steady_clock::now()) {}

void ProgressPrinter::Update(const engine::RunProgress& progress,
                             std::chrono::steady_clock::time_point now) {
  // The run empties the bar when it ends; the last real count is the one worth showing.
  if (progress.Position == 0 && last_ && last_->Position > 0) {
    return;
  }
  last_ = progress;
  // A terminal line is redrawn a few times a second at most, however fast pages come.
  const auto every = terminal_ ? std::chrono::milliseconds(250) : plain_every_;
  // The first progress always prints. A terminal line that ClearLine erased is redrawn at once,
  // without waiting for the interval.
  if (!printed_ || now - *printed_ >= every || (terminal_ && !shown_)) {
    Print(now);
  }
}

void ProgressPrinter::ClearLine() {
  if (terminal_ && shown_) {
    // Carriage return, then the ANSI erase-to-end-of-line sequence. Clearing shown_ lets the next
    // Update or Redraw draw the line again at once.
    platform::WriteText(out_, "\r\033[K");
    shown_ = false;
  }
}

// This is called when no event came in. It does nothing until some progress has arrived, since
// Text dereferences last_.
void ProgressPrinter::Redraw(std::chrono::steady_clock::time_point now) {
  if (!last_) {
    return;
  }
  // The elapsed time moves on a terminal even while no page comes in.
  const auto every = terminal_ ? std::chrono::seconds(1) : plain_every_;
  if ((terminal_ && !shown_) || !printed_ || now - *printed_ >= every) {
    Print(now);
  }
}

void ProgressPrinter::Finish(std::chrono::steady_clock::time_point now) {
  if (!last_) {
    return;
  }
  // A plain line only when it says something new.
  if (terminal_ || printed_text_ != Text(now)) {
    Print(now);
  }
  // On a terminal the live line is ended with a newline, so later output starts on a line of its
  // own.
  if (terminal_) {
    platform::WriteText(out_, "\n");
    shown_ = false;
  }
}

std::chrono::seconds ProgressPrinter::Elapsed(std::chrono::steady_clock::time_point now) const {
  return std::chrono::duration_cast<std::chrono::seconds>(now - started_);
}

std::string ProgressPrinter::Text(std::chrono::steady_clock::time_point now) const {
  std::string text = ProgressText(*last_, Elapsed(now));
  if (account_) {
    // The account text is added only when the callback returns something non-empty.
    if (const std::string account = account_(); !account.empty()) {
      text += ", " + account;
    }
  }
  return text;
}

// Both throttles in Update and Redraw measure from printed_, and Finish compares against
// printed_text_, so both are set on every print.
void ProgressPrinter::Print(std::chrono::steady_clock::time_point now) {
  const std::string text = Text(now);
  printed_text_ = text;
  if (terminal_) {
    platform::WriteText(out_, "\r\033[K" + text);
    shown_ = true;
  } else {
    PrintLine(out_, text);
  }
  printed_ = now;
}

}  // namespace mirava::cli
