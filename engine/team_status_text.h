#pragma once
// How a team's selection stands, in the lines the log of a team run and mirava-cli --team-status
// show: the jobs pending, held (by which copy, until when) and done, and every copy's pages and
// rows.
#include <optional>
#include <string>
#include <vector>

#include "base/team_jobs.h"
#include "engine/run_events.h"

namespace mirava::engine {

std::vector<std::string> TeamStatusLines(const std::string& team, const base::TeamStatus& status,
                                         int lease_seconds);

// Why a team run cannot start from `request` (its team's name taken by another selection, or its
// server not usable for a team); nothing when it can. Asks the server; writes no job.
std::optional<std::string> TeamSelectionProblem(const RunRequest& request);

}  // namespace mirava::engine
