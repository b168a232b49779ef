/*
 * Turns a team's status into log lines, and checks whether a team run can start. TeamStatusLines
 * writes a count line, then one line per held job and one per copy, and ends with how many copies
 * were seen within the lease window, judged against the status's own Now. TeamSelectionProblem
 * builds the team's jobs from the request and returns a BaseError from the selection check as its
 * message.
 */
#include "engine/team_status_text.h"

#include <ctime>

#include "base/base_error.h"
#include "engine/run_base.h"
#include "engine/run_events.h"
#include "engine/team_job_source.h"
#include "platform/local_time.h"

namespace mirava::engine {

namespace {

std::string Moment(base::EpochSeconds moment) {
  return platform::FormatLocalTimestamp(static_cast<std::time_t>(moment));
}

}  // namespace

std::vector<std::string> TeamStatusLines(const std::string& team, const base::TeamStatus& status,
                                         int lease_seconds) {
  // Held jobs are counted from the Leased list, so the total is pending plus held plus done.
  const int held = static_cast<int>(status.Leased.size());
  std::vector<std::string> lines = {"Общее задание «" + team + "»: заданий " +
                                    std::to_string(status.Pending + held + status.Done) +
                                    ", ждут " + std::to_string(status.Pending) + ", в работе " +
                                    std::to_string(held) + ", готово " +
                                    std::to_string(status.Done)};
  for (const base::TeamHeldJob& job : status.Leased) {
    lines.push_back("В работе " + job.Job.Address + " у копии " + job.Holder + " до " +
                    Moment(job.Until));
  }
  int seen = 0;
  for (const base::TeamCopy& copy : status.Copies) {
    lines.push_back("Копия " + copy.Place + ": страниц " + std::to_string(copy.Pages) + ", строк " +
                    std::to_string(copy.Rows) + ", последний раз " + Moment(copy.LastSeen));
    // A copy counts when LastSeen is at or after Now minus the lease: with Now 1000 and lease 300,
    // LastSeen 700 counts and 699 does not.
    seen += copy.LastSeen >= status.Now - lease_seconds ? 1 : 0;
  }
  lines.push_back("Копий за последние " + std::to_string(lease_seconds) +
                  " с: " + std::to_string(seen));
  return lines;
}

std::optional<std::string> TeamSelectionProblem(const RunRequest& request) {
  try {
    base::TeamJobs team(request.Base, request.Team, BasePlace(request.Folder),
                        request.TeamLeaseSeconds);
    team.CheckSelection(TeamJobsOf(request));
  } catch (const base::BaseError& error) {
    return error.what();
  }
  return std::nullopt;
}

}  // namespace mirava::engine
