/*
 * Keeps a team's shared job list in PostgreSQL tables beside the organization base, and lets each
 * copy take, renew, finish and claim work through statements prepared on its own connection.
 * Building State first brings the team tables up to kTeamVersion under a session lock. It then
 * picks the clock (the given one, or the server's time carried forward by the steady clock) and
 * prepares the statements the members run by name. Join writes a team's jobs once, inside a
 * transaction guarded by a per-team lock. Take and Renew mark this copy as seen and PageFinished
 * moves its last_seen forward, so the leases and page claims of a copy that stops calling lapse
 * after lease_seconds. ReadTeamStatus reads the same tables over a connection of its own without
 * joining.
 */
#include "base/team_jobs.h"

#include <chrono>
#include <utility>

#include "base/base_error.h"
#include "base/server_connection.h"

namespace mirava::base {

namespace {

// Step i takes the team tables from version i to i + 1; a released step never changes. The
// tables live beside the organization base, under a version of their own.
constexpr const char* kTeamSteps[] = {
    R"sql(
CREATE TABLE team_jobs (
  team text NOT NULL,
  position integer NOT NULL,
  address text NOT NULL,
  city text NOT NULL,
  category text NOT NULL,
  holder text,
  lease_until bigint,
  done bigint,
  PRIMARY KEY (team, position)
);
CREATE TABLE team_pages (
  team text NOT NULL,
  page text NOT NULL,
  position integer NOT NULL,
  holder text NOT NULL,
  done bigint,
  PRIMARY KEY (team, page)
);
CREATE TABLE team_copies (
  team text NOT NULL,
  place text NOT NULL,
  joined bigint NOT NULL,
  last_seen bigint NOT NULL,
  pages bigint NOT NULL DEFAULT 0,
  row_count bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (team, place)
);
)sql",
};
// The version is the number of steps, so appending one step raises it by one; with the single step
// above it is 1.
constexpr int kTeamVersion = static_cast<int>(std::size(kTeamSteps));
// Its presence is also how HasTeamTables tells whether the team tables exist at all.
constexpr const char* kTeamVersionTable = "mirava_team";
// Copies that find no team tables at the same moment make them one at a time.
constexpr std::int64_t kTeamMigrationLock = 7315920443;

// to_regclass yields NULL for a name no relation has, so the query always returns one boolean row,
// which libpq hands over as the text "t" or "f".
bool HasTeamTables(ServerConnection& connection) {
  return connection.Run("SELECT to_regclass($1) IS NOT NULL", {std::string(kTeamVersionTable)})
             .Text(0, 0) == "t";
}

// Returns 0 both when the tables are absent and when the version table is empty, since max over no
// rows is NULL.
std::int64_t TeamVersion(ServerConnection& connection) {
  if (!HasTeamTables(connection)) {
    return 0;
  }
  const ServerResult read =
      connection.Run(std::string("SELECT max(version) FROM ") + kTeamVersionTable);
  const std::int64_t version = read.IsNull(0, 0) ? 0 : read.Integer(0, 0);
  // A stored version above this program's (for example 2 against kTeamVersion 1) stops here, so
  // neither reads nor migration touch a layout this code does not know.
  if (version > kTeamVersion) {
    throw BaseError(BaseProblem::TooNew, connection.Name(),
                    "общие задания в ней записала более новая версия программы");
  }
  return version;
}

// The first read takes no lock, so an up-to-date base costs one version check; only a short
// version pays for the lock and the transaction.
void MigrateTeamTables(ServerConnection& connection) {
  if (TeamVersion(connection) == kTeamVersion) {
    return;
  }
  // Declared before the transaction, the lock is destroyed after it, so it is released only once
  // the commit or rollback has ended.
  const ServerMigrationLock lock(connection, kTeamMigrationLock);
  ServerTransaction transaction(connection);
  std::int64_t version = TeamVersion(connection);  // another copy may have made them
  // The version table is created in the same transaction as the steps, so a failing step leaves
  // neither behind.
  if (!HasTeamTables(connection)) {
    connection.Execute(std::string("CREATE TABLE ") + kTeamVersionTable +
                       " (version integer NOT NULL)");
  }
  // Runs only the missing steps from the version just read: from 0 it runs kTeamSteps[0], and from
  // 1 it runs none.
  for (; version < kTeamVersion; ++version) {
    connection.Execute(kTeamSteps[version]);
  }
  // Delete then insert keeps a single row, so max(version) in TeamVersion is the version just
  // reached.
  connection.Execute(std::string("DELETE FROM ") + kTeamVersionTable);
  connection.Run(std::string("INSERT INTO ") + kTeamVersionTable + " (version) VALUES ($1)",
                 {std::to_string(kTeamVersion)});
  transaction.Commit();
}

// Every parameter travels as text, so numbers are sent in decimal form.
std::string Text(std::int64_t number) {
  return std::to_string(number);
}

// The server's time now, counted on from one reading by this machine's steady clock: one
// question to the server, and no copy's own clock in the leases.
TeamJobs::Clock ServerClock(ServerConnection& connection) {
  // clock_timestamp is the time at execution rather than at the transaction's start, and floor
  // drops the fraction to whole seconds.
  const EpochSeconds server_now =
      connection.Run("SELECT floor(extract(epoch FROM clock_timestamp()))::bigint").Integer(0, 0);
  // The steady clock is read after the answer arrives, so the carried time never runs ahead of the
  // server.
  const auto read_at = std::chrono::steady_clock::now();
  // Elapsed time is truncated to whole seconds: with server_now 1000, a call 2.7 s later returns
  // 1002.
  return [server_now, read_at] {
    return server_now + std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now() - read_at)
                            .count();
  };
}

// Sorts each job into one bucket: finished jobs count as Done; a holder whose lease_until is still
// at or after now counts as Leased; anything else is Pending. With lease_until 100, the job is
// Leased at now 100 and Pending at 101, which matches take's retaking only when lease_until < now.
TeamStatus ReadStatus(ServerConnection& connection, const std::string& team, EpochSeconds now) {
  TeamStatus status;
  status.Now = now;
  // A team whose tables were never made reads as an empty status rather than as an error.
  if (!HasTeamTables(connection)) {
    return status;
  }
  const ServerResult jobs = connection.Run(
      "SELECT position, address, city, category, holder, lease_until, done FROM team_jobs "
      "WHERE team = $1 ORDER BY position",
      {team});
  for (int row = 0; row < jobs.Rows(); ++row) {
    if (!jobs.IsNull(row, 6)) {
      ++status.Done;
    } else if (!jobs.IsNull(row, 4) && jobs.Integer(row, 5) >= now) {
      status.Leased.push_back({static_cast<int>(jobs.Integer(row, 0)),
                               {jobs.Text(row, 1), jobs.Text(row, 2), jobs.Text(row, 3)},
                               jobs.Text(row, 4),
                               jobs.Integer(row, 5)});
    } else {
      ++status.Pending;
    }
  }
  // Sorting by joined, then place, gives a fixed order even for copies that joined in the same
  // second.
  const ServerResult copies = connection.Run(
      "SELECT place, last_seen, pages, row_count FROM team_copies WHERE team = $1 "
      "ORDER BY joined, place",
      {team});
  for (int row = 0; row < copies.Rows(); ++row) {
    status.Copies.push_back({copies.Text(row, 0), copies.Integer(row, 1), copies.Integer(row, 2),
                             copies.Integer(row, 3)});
  }
  return status;
}

}  // namespace

// Holds the copy's connection and identity. The constructor migrates before preparing because
// PostgreSQL checks the tables a statement names when it is prepared.
struct TeamJobs::State {
  State(std::string_view address, std::string team_name, std::string place_name, int lease,
        Clock given_clock, int connect_seconds)
      : connection(address, connect_seconds),
        team(std::move(team_name)),
        place(std::move(place_name)),
        lease_seconds(lease) {
    // Runs before any Prepare below, since those statements name team_jobs, team_pages and
    // team_copies.
    MigrateTeamTables(connection);
    // An empty given_clock means the server's clock, which needs the connection opened above.
    clock = given_clock ? std::move(given_clock) : ServerClock(connection);
    // $1 is the team and $2 this copy throughout.
    connection.Prepare(
        "take",
        "WITH next AS (SELECT position, holder FROM team_jobs WHERE team = $1 AND done IS NULL "
        "AND (holder IS NULL OR lease_until < $3) ORDER BY position LIMIT 1 "
        "FOR UPDATE SKIP LOCKED) "
        "UPDATE team_jobs j SET holder = $2, lease_until = $4 FROM next "
        "WHERE j.team = $1 AND j.position = next.position "
        "RETURNING j.position, j.address, j.city, j.category, next.holder IS NOT NULL");
    // Extends every unfinished job this copy still holds; a job another copy took over has another
    // holder and drops out of the returned positions.
    connection.Prepare("renew",
                       "UPDATE team_jobs SET lease_until = $3 WHERE team = $1 AND holder = $2 "
                       "AND done IS NULL RETURNING position");
    // joined is written only by the first insert; every later call moves only last_seen.
    connection.Prepare("seen",
                       "INSERT INTO team_copies (team, place, joined, last_seen) "
                       "VALUES ($1, $2, $3, $3) ON CONFLICT (team, place) "
                       "DO UPDATE SET last_seen = excluded.last_seen");
    // done IS NULL keeps the first finishing time; finishing twice changes nothing.
    connection.Prepare("finish",
                       "UPDATE team_jobs SET done = $3 WHERE team = $1 AND position = $2 "
                       "AND done IS NULL");
    // A page's claim goes to this copy when nobody has it, when this copy had it, or when the
    // copy that had it has not been seen since $3 and never finished it.
    connection.Prepare(
        "claim",
        "INSERT INTO team_pages (team, page, position, holder) VALUES ($1, $4, $5, $2) "
        "ON CONFLICT (team, page) DO UPDATE SET holder = excluded.holder, "
        "position = excluded.position WHERE team_pages.done IS NULL AND "
        "(team_pages.holder = excluded.holder OR NOT EXISTS (SELECT 1 FROM team_copies c "
        "WHERE c.team = team_pages.team AND c.place = team_pages.holder AND c.last_seen >= $3)) "
        "RETURNING true");
    // Consulted only after a refused claim, to tell a finished page from one another copy holds.
    connection.Prepare("claim_of",
                       "SELECT done IS NOT NULL FROM team_pages "
                       "WHERE team = $1 AND page = $2");
    // As with finish, a page keeps its first done time.
    connection.Prepare("page_done",
                       "UPDATE team_pages SET done = $3 WHERE team = $1 AND page = $2 "
                       "AND done IS NULL");
    // greatest keeps last_seen from moving backward when the time passed here is older than the
    // one Seen stored.
    connection.Prepare("counted",
                       "UPDATE team_copies SET pages = pages + 1, row_count = row_count + $3, "
                       "last_seen = greatest(last_seen, $4) WHERE team = $1 AND place = $2");
    connection.Prepare("open_jobs",
                       "SELECT count(*) FROM team_jobs WHERE team = $1 AND done IS NULL");
  }

  // Always upserts, so calling it before Join still enters the copy in team_copies.
  void Seen(EpochSeconds now) { connection.RunPrepared("seen", {team, place, Text(now)}); }

  // Declared first, so it is built before the other members and before the constructor body uses
  // it.
  ServerConnection connection;
  std::string team;
  std::string place;
  int lease_seconds;
  Clock clock;
};

// Connecting, migrating and preparing all happen while State is built, so any BaseError is thrown
// before a TeamJobs exists.
TeamJobs::TeamJobs(std::string_view address, std::string team, std::string place, int lease_seconds,
                   Clock clock, int connect_seconds)
    : state_(std::make_unique<State>(address, std::move(team), std::move(place), lease_seconds,
                                     std::move(clock), connect_seconds)) {}

// Defined here, where State is complete, because unique_ptr needs the full type to destroy it.
TeamJobs::~TeamJobs() = default;

namespace {

// The team's jobs as the server keeps them; none for a new team.
std::vector<TeamJob> StoredJobs(ServerConnection& connection, const std::string& team) {
  // Sorted by position, so the result lines up with the list Join was given, element by element.
  const ServerResult stored = connection.Run(
      "SELECT address, city, category FROM team_jobs WHERE team = $1 ORDER BY position", {team});
  std::vector<TeamJob> jobs;
  for (int row = 0; row < stored.Rows(); ++row) {
    jobs.push_back({stored.Text(row, 0), stored.Text(row, 1), stored.Text(row, 2)});
  }
  return jobs;
}

// An empty stored list means a new team and passes. Otherwise the lists must match in length,
// order and every field: the same jobs in another order are refused.
void RefuseOtherSelection(ServerConnection& connection, const std::string& team,
                          const std::vector<TeamJob>& stored, const std::vector<TeamJob>& jobs) {
  if (!stored.empty() && stored != jobs) {
    throw BaseError(BaseProblem::OtherSelection, connection.Name(),
                    "общее задание «" + team + "» уже начато с другим выбором городов и рубрик (" +
                        std::to_string(stored.size()) + " заданий)");
  }
}

}  // namespace

// The lock, the read, the writes and Seen share one transaction. A second copy joining at the same
// moment waits on the lock, then finds the stored jobs and writes none. A refusal throws before
// Commit, so the transaction is rolled back.
void TeamJobs::Join(const std::vector<TeamJob>& jobs) {
  ServerConnection& connection = state_->connection;
  const EpochSeconds now = state_->clock();
  ServerTransaction transaction(connection);
  // Copies that start one team at the same moment write its jobs once.
  connection.Run("SELECT pg_advisory_xact_lock(hashtextextended($1, 7315920444))", {state_->team});
  const std::vector<TeamJob> stored = StoredJobs(connection, state_->team);
  RefuseOtherSelection(connection, state_->team, stored, jobs);
  // Positions follow the order of `jobs`, 0 to size − 1, and give the crawl order Take follows.
  if (stored.empty()) {
    for (std::size_t position = 0; position < jobs.size(); ++position) {
      const TeamJob& job = jobs[position];
      connection.Run(
          "INSERT INTO team_jobs (team, position, address, city, category) "
          "VALUES ($1, $2, $3, $4, $5)",
          {state_->team, Text(static_cast<std::int64_t>(position)), job.Address, job.City,
           job.Category});
    }
  }
  // Inside the transaction, so the copy appears in team_copies only if the jobs committed.
  state_->Seen(now);
  transaction.Commit();
}

// Reads without a transaction or lock; a team that another copy starts right after this check can
// still refuse Join.
void TeamJobs::CheckSelection(const std::vector<TeamJob>& jobs) {
  RefuseOtherSelection(state_->connection, state_->team,
                       StoredJobs(state_->connection, state_->team), jobs);
}

// Marks the copy as seen, then takes the lowest unfinished position that is unheld or whose lease
// ended before now. SKIP LOCKED lets copies taking at the same moment get different rows instead
// of waiting. With lease 60 at now 1000 the lease runs to 1060, and another copy can take the job
// from 1061.
std::optional<TeamLease> TeamJobs::Take() {
  const EpochSeconds now = state_->clock();
  state_->Seen(now);
  const ServerResult taken = state_->connection.RunPrepared(
      "take", {state_->team, state_->place, Text(now), Text(now + state_->lease_seconds)});
  // No row: every job is done or held, or the free ones were locked by other copies at that
  // moment.
  if (taken.Rows() == 0) {
    return std::nullopt;
  }
  // The last column says whether the row had a holder before this take; it arrives as "t" or "f".
  return TeamLease{static_cast<int>(taken.Integer(0, 0)),
                   {taken.Text(0, 1), taken.Text(0, 2), taken.Text(0, 3)},
                   taken.Text(0, 4) == "t"};
}

// Called while the copy works; with lease 60 it must come back within 60 seconds, or the lease can
// lapse and Take elsewhere may take the job over.
std::vector<int> TeamJobs::Renew() {
  const EpochSeconds now = state_->clock();
  state_->Seen(now);
  const ServerResult held = state_->connection.RunPrepared(
      "renew", {state_->team, state_->place, Text(now + state_->lease_seconds)});
  std::vector<int> positions;
  for (int row = 0; row < held.Rows(); ++row) {
    positions.push_back(static_cast<int>(held.Integer(row, 0)));
  }
  return positions;
}

// Writes the time on the copy's clock; repeated calls keep the first.
void TeamJobs::Finish(int position) {
  state_->connection.RunPrepared("finish", {state_->team, Text(position), Text(state_->clock())});
}

// $3 is now − lease: a holder last seen before it loses the claim. With lease 60 at now 1000 the
// cutoff is 940, so a holder seen at 939 is replaced and one seen at 940 keeps it. RETURNING gives
// a row only when the insert or update happened, and that means Claimed.
PageClaim TeamJobs::Claim(std::string_view page, int position) {
  const EpochSeconds now = state_->clock();
  const ServerResult claimed = state_->connection.RunPrepared(
      "claim", {state_->team, state_->place, Text(now - state_->lease_seconds), std::string(page),
                Text(position)});
  if (claimed.Rows() > 0) {
    return PageClaim::Claimed;
  }
  const ServerResult claim =
      state_->connection.RunPrepared("claim_of", {state_->team, std::string(page)});
  // A refused claim is Finished when the page has a done time (even when this copy held it), and
  // Held otherwise.
  return claim.Rows() > 0 && claim.Text(0, 0) == "t" ? PageClaim::Finished : PageClaim::Held;
}

// Marking the page and counting its rows commit together, so one never happens without the other.
void TeamJobs::PageFinished(std::string_view page, int rows) {
  const EpochSeconds now = state_->clock();
  ServerTransaction transaction(state_->connection);
  state_->connection.RunPrepared("page_done", {state_->team, std::string(page), Text(now)});
  state_->connection.RunPrepared("counted", {state_->team, state_->place, Text(rows), Text(now)});
  transaction.Commit();
}

// Counts unfinished jobs, so a team with no jobs at all also counts as complete.
bool TeamJobs::Complete() {
  return state_->connection.RunPrepared("open_jobs", {state_->team}).Integer(0, 0) == 0;
}

TeamStatus TeamJobs::Status() {
  return ReadStatus(state_->connection, state_->team, state_->clock());
}

// Opens and closes its own connection and never migrates, so missing tables read as an empty
// status.
TeamStatus ReadTeamStatus(std::string_view address, const std::string& team,
                          const TeamJobs::Clock& clock, int connect_seconds) {
  ServerConnection connection(address, connect_seconds);
  // Called for its check alone; the version it returns is not needed.
  TeamVersion(connection);  // a newer program's tables are not read
  // The server clock is built and read once, for this one status.
  return ReadStatus(connection, team, clock ? clock() : ServerClock(connection)());
}

}  // namespace mirava::base
