#pragma once
// What the benchmarks of whole runs share: the run's events, which count the fetched pages and
// rows and note when the outcome line arrives, and a run started and waited for until it has
// freed itself.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/run_events.h"
#include "engine/scraper.h"
#include "platform/clock.h"

namespace mirava::bench {

// Called one event at a time; read once the run is gone.
class OutcomeClock final : public engine::IRunEvents {
 public:
  void BusyChanged(bool) override {}
  void LogLine(const std::string& line) override {
    if (line.find(": успешно") != std::string::npos) {
      ++fetched_;
    }
    if (line.find("Сбор данных завершен") != std::string::npos) {
      outcome_at_ = std::chrono::steady_clock::now();
    }
  }
  void ProgressChanged(const engine::RunProgress& progress) override { rows_ = progress.Rows; }
  void RunEnded(engine::RunOutcome, const std::string&) override {}
  std::chrono::steady_clock::time_point OutcomeAt() const { return outcome_at_; }
  int Fetched() const { return fetched_; }
  long long Rows() const { return rows_; }

 private:
  std::chrono::steady_clock::time_point outcome_at_{};
  int fetched_ = 0;
  long long rows_ = 0;
};

// A run's environment on the system clock, with a request lock of this process's own and no
// workbook opened; the caller adds its time-outs.
inline engine::RunEnvironment BenchEnvironment() {
  engine::RunEnvironment environment;
  environment.Clock = platform::MakeSystemClock();
  environment.Pacing = std::make_shared<engine::PacingState>();
  environment.Rotation = std::make_shared<engine::ProxyRotation>();
  environment.RequestMutexName = "MiravaParserMutex-bench-" + std::to_string(getpid());
  environment.OpenWorkbook = [](const std::string&) {};
  return environment;
}

struct TimedRun {
  std::shared_ptr<OutcomeClock> Events;
  // From the start to the outcome line: the export after it is not timed.
  double Seconds = 0;
};

// Runs `request` to its end with fresh events in `environment`.
inline TimedRun RunToEnd(engine::RunEnvironment environment, const engine::RunRequest& request) {
  TimedRun timed{std::make_shared<OutcomeClock>()};
  environment.Events = timed.Events;
  std::weak_ptr<engine::TScraper> run;
  const auto started = std::chrono::steady_clock::now();
  {
    std::shared_ptr<engine::TScraper> scraper = engine::TScraper::Create(environment, request);
    scraper->Start();
    run = scraper;
  }
  while (!run.expired()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  timed.Seconds = std::chrono::duration<double>(timed.Events->OutcomeAt() - started).count();
  return timed;
}

// An empty folder of this process's own under the system's temporary folder, with "/" at its end.
inline std::string FreshFolder(const std::string& name) {
  static int counter = 0;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      (name + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  return folder.string() + "/";
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The arguments without "--rounds=N", which sets `rounds` (at least 1): the rest go to the
// benchmark library.
inline std::vector<char*> TakeRoundsOption(int argc, char** argv, int& rounds) {
  std::vector<char*> arguments;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--rounds=")) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      arguments.push_back(argv[i]);
    }
  }
  return arguments;
}

}  // namespace mirava::bench
