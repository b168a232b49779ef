#pragma once
// Scheduled runs as lines of the user's crontab, read with "crontab -l" and written back whole
// with "crontab -", as the crontab program is the only safe way to change it. Lines that are not
// ours (other programs' entries, comments, settings) go back as they came.
#include <chrono>
#include <string>
#include <vector>

#include "schedule/system_scheduler.h"

namespace mirava::schedule {

class CrontabScheduler : public ISystemScheduler {
 public:
  // `program`: the crontab program, found on PATH unless it has a path; `limit` bounds each of
  // its runs.
  explicit CrontabScheduler(std::string program = "crontab",
                            std::chrono::milliseconds limit = std::chrono::seconds(30));

  std::vector<ScheduledRun> List() override;
  void Add(const ScheduledRun& run) override;
  bool Remove(const std::string& name) override;

 private:
  // The crontab's lines without their line ends; none when the user has no crontab yet.
  std::vector<std::string> ReadLines();
  void WriteLines(const std::vector<std::string>& lines);

  std::string program_;
  std::chrono::milliseconds limit_;
};

}  // namespace mirava::schedule
