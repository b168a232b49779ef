/*
 * Ties one run to its organization base. The base is opened in the constructor, and every later
 * call to it goes through Use, which turns an exception into a stored failure text and drops the
 * base. Rows written or refreshed wait in pending_ until a Flush records them in one batch; the
 * batch's outcomes feed the counts that RecordEnd reports. When the server becomes unreachable,
 * pending_ is kept and lost_ is set, and Reconnect retries with a doubling pause. Any other error
 * empties the queue for the rest of the run. Failures and notices are held until TakeFailure or
 * TakeNotice hands each out once.
 */
#include "engine/run_base.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "base/base_error.h"
#include "base/open_base.h"
#include "base/server_base.h"
#include "platform/machine_name.h"

namespace mirava::engine {

namespace {

constexpr base::EpochSeconds kSecondsADay = 24 * 60 * 60;
// A lost server is asked again after 2 s, then after twice the pause before, up to a minute; each
// time for a few seconds at most, since the coordinator waits meanwhile.
constexpr base::EpochSeconds kFirstPause = 2;
constexpr base::EpochSeconds kLongestPause = 60;
// Passed only to the open in Reconnect; the constructor and ServerBaseProblem open without this
// limit.
constexpr int kReconnectSeconds = 3;

// Only the local-file wording adds that the base file was not touched.
std::string FailureText(const std::exception& error, bool on_server) {
  return std::string(error.what()) +
         (on_server ? "; работа идет без нее" : "; работа идет без нее, файл базы не тронут");
}

}  // namespace

std::string BasePlace(const std::string& folder) {
  return platform::MachineName() + ":" + folder;
}

RunBase::RunBase(const std::string& folder, std::string_view base_address, std::string results_file,
                 WallClock now, int refresh_days)
    : folder_(folder),
      address_(base_address),
      results_file_(std::move(results_file)),
      on_server_(!base_address.empty()),
      now_(std::move(now)),
      refresh_days_(refresh_days) {
  // An empty WallClock falls back to whole seconds since the epoch from system_clock.
  if (!now_) {
    now_ = [] {
      return static_cast<base::EpochSeconds>(
          std::chrono::duration_cast<std::chrono::seconds>(
              std::chrono::system_clock::now().time_since_epoch())
              .count());
    };
  }
  // A failed open does not throw out of the constructor. base_ stays null, the text waits for
  // TakeFailure, and Use then skips every step.
  try {
    base_ = base::OpenOrganizationBase(folder, base_address, BasePlace(folder));
  } catch (const std::exception& error) {
    failure_ = FailureText(error, on_server_);
  }
}

RunBase::~RunBase() = default;

std::optional<std::string> RunBase::TakeFailure() {
  // std::exchange returns the text and clears it, so a second call yields nullopt.
  return std::exchange(failure_, std::nullopt);
}

std::optional<std::string> RunBase::TakeNotice() {
  return std::exchange(notice_, std::nullopt);
}

template <typename Step>
void RunBase::Use(Step&& step) {
  if (!base_) {
    return;
  }
  try {
    step(*base_);
  } catch (const base::BaseError& error) {
    // The base is dropped on any BaseError; only an unreachable server keeps its pending rows.
    base_.reset();
    if (on_server_ && error.Problem() == base::BaseProblem::Unreachable) {
      // Only the first loss's text is kept. A later loss just restarts the pause at 2 s.
      if (!lost_) {
        lost_ = true;
        failure_ = std::string(error.what()) +
                   "; работа идет дальше, строки сохраняются в файле результатов и будут "
                   "записаны в базу, когда связь вернется";
      }
      // Pauses then run 2, 4, 8, 16, 32, 60, 60… seconds across Reconnect's failures.
      pause_ = kFirstPause;
      retry_at_ = now_() + pause_;
      return;
    }
    // Any other base problem gives the base up for the rest of the run. Its queued rows are
    // discarded, since nothing will take them.
    failure_ = FailureText(error, on_server_);
    pending_.clear();
  } catch (const std::exception& error) {
    failure_ = FailureText(error, on_server_);
    base_.reset();
    // Clearing lost_ stops Reconnect from trying again after a non-base exception.
    lost_ = false;
    pending_.clear();
  }
}

void RunBase::Reconnect(bool now_or_never) {
  // Does nothing unless the server was lost. Unless now_or_never is set, it also waits out
  // retry_at_.
  if (!lost_ || (!now_or_never && now_() < retry_at_)) {
    return;
  }
  try {
    base_ = base::OpenOrganizationBase(folder_, address_, BasePlace(folder_), kReconnectSeconds);
    lost_ = false;
    // Only the count is reported here; the rows themselves are recorded by the Flush that called
    // this.
    notice_ = "Связь с общей базой организаций восстановлена, строк ждали записи: " +
              std::to_string(pending_.size());
  } catch (const base::BaseError& error) {
    // An error other than unreachable ends the retries the same way Use gives up.
    if (error.Problem() != base::BaseProblem::Unreachable) {
      lost_ = false;
      failure_ = FailureText(error, on_server_);
      pending_.clear();
      return;
    }
    // Example: a pause of 32 s becomes 60 s, and stays at 60 s after that.
    pause_ = std::min(pause_ * 2, kLongestPause);
    retry_at_ = now_() + pause_;
  }
}

RunBase::Decision RunBase::Decide(std::string_view address) {
  Decision decision = Decision::Fetch;
  Use([&](base::OrganizationBase& organizations) {
    const std::optional<base::Sighting> seen = organizations.Find(address);
    if (!seen) {
      return;
    }
    // Example with refresh_days 30: a page seen 31 days ago (2678400 s > 2592000 s) gets Refresh,
    // while one seen exactly 30 days ago gets Skip. With 0, a known organization is always
    // skipped.
    const bool stale = refresh_days_ > 0 && now_() - seen->LastSeen > refresh_days_ * kSecondsADay;
    decision = stale ? Decision::Refresh : Decision::Skip;
  });
  return decision;
}

void RunBase::RowWritten(analysis::RowRecord row) {
  // Rows are queued only while the base is usable or expected back. Once the base is given up,
  // rows are not kept.
  if (base_ || lost_) {
    pending_.push_back(Pending{std::move(row), false});
  }
}

void RunBase::RowRefreshed(analysis::RowRecord row) {
  if (base_ || lost_) {
    pending_.push_back(Pending{std::move(row), true});
  }
}

void RunBase::RecordEarlierRows(const std::vector<base::RecordedRow>& rows) {
  Use([&](base::OrganizationBase& organizations) {
    organizations.RecordRows(results_file_, rows, now_());
  });
}

void RunBase::Flush(bool last) {
  Reconnect(last);
  // At the run's end, a server still lost is given up: the rows are counted in the notice and
  // dropped.
  if (last && lost_) {
    notice_ =
        "Общая база организаций так и не стала доступна: строк этой работы не записано "
        "в нее: " +
        std::to_string(pending_.size()) + " (они есть в файле результатов)";
    lost_ = false;
    pending_.clear();
    return;
  }
  if (pending_.empty()) {
    return;
  }
  Use([&](base::OrganizationBase& organizations) {
    std::vector<base::RecordedRow> recorded;
    recorded.reserve(pending_.size());
    for (Pending& pending : pending_) {
      recorded.push_back(std::move(pending.Row));
    }
    const std::vector<base::RowOutcome> outcomes =
        organizations.RecordRows(results_file_, recorded, now_());
    // Outcomes pair with pending_ by index, bounded by both sizes. A refreshed row counts as
    // Refreshed whatever its outcome.
    for (std::size_t i = 0; i < outcomes.size() && i < pending_.size(); ++i) {
      if (pending_[i].Refreshed) {
        ++counts_.Refreshed;
      } else if (outcomes[i] == base::RowOutcome::New) {
        ++counts_.New;
      } else {
        ++counts_.Known;
      }
    }
    // The queue is cleared only after RecordRows has returned.
    pending_.clear();
  });
}

void RunBase::RecordStart(base::RunStart start) {
  // The caller's ResultsFile and start time are overwritten.
  start.ResultsFile = results_file_;
  start.Started = now_();
  Use([&](base::OrganizationBase& organizations) { organizations.RecordRunStart(start); });
}

void RunBase::RecordEnd(base::RunEnd end) {
  end.ResultsFile = results_file_;
  end.Ended = now_();
  end.New = counts_.New;
  end.Known = counts_.Known;
  end.Refreshed = counts_.Refreshed;
  Use([&](base::OrganizationBase& organizations) { organizations.RecordRunEnd(end); });
}

std::optional<std::unordered_set<std::string>> RunBase::FirstWrittenByThisRun() {
  std::optional<std::unordered_set<std::string>> identities;
  Use([&](base::OrganizationBase& organizations) {
    // Stays nullopt when the base is unavailable or the query fails.
    identities = organizations.FirstWrittenBy(results_file_);
  });
  return identities;
}

std::string RunBaseSummaryText(const RunBase::Counts& counts) {
  return std::string(kBaseSummaryPrefix) + "новых " + std::to_string(counts.New) + ", известных " +
         std::to_string(counts.Known) + ", пропущено известных " + std::to_string(counts.Skipped) +
         ", обновлено " + std::to_string(counts.Refreshed);
}

std::optional<std::string> ServerBaseProblem(const std::string& folder, std::string_view address) {
  // An empty address means the folder's file, which is not checked here.
  if (address.empty()) {
    return std::nullopt;
  }
  if (!base::IsServerAddress(address)) {
    return "База организаций задана неверно: ожидается адрес сервера PostgreSQL вида "
           "postgresql://пользователь@сервер:порт/база";
  }
  try {
    // The base is opened only to test it and then dropped. Only a BaseError becomes the returned
    // text; other exceptions propagate.
    base::OpenOrganizationBase(folder, address, BasePlace(folder));
  } catch (const base::BaseError& error) {
    return error.what();
  }
  return std::nullopt;
}

}  // namespace mirava::engine
