/*
 * Keeps the organization base on a PostgreSQL server shared by several copies, each named by its
 * place. State's constructor connects, runs Migrate under a server-side lock, then prepares every
 * statement by name, and the methods run these named statements with text parameters. RecordRows
 * records a batch in one ServerTransaction; Record locks the row it reads so that two copies
 * writing one organization take turns, and a batch that ends in Conflict is run again from the
 * start. Runs and FirstWrittenBy see only this copy's place, while finds, counts and listings see
 * every place.
 */
#include "base/server_base.h"

#include <limits>
#include <string>
#include <utility>

#include "analysis/text_encoding.h"
#include "base/base_error.h"
#include "base/organization_identity.h"
#include "base/schema.h"
#include "base/server_connection.h"

namespace mirava::base {

namespace {

using analysis::kColumnCount;

// Step i takes version i to i + 1, as in the folder's base (the same versions, the same values);
// a released step never changes. Besides the folder's tables: the place of each run, and of an
// organization's first and last run, since several copies write one base.
constexpr const char* kServerSteps[] = {
    R"sql(
CREATE TABLE organizations (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  identity text NOT NULL UNIQUE,
  link text NOT NULL,
  category text NOT NULL,
  organization text NOT NULL,
  address text NOT NULL,
  city text NOT NULL,
  phone text NOT NULL,
  whatsapp text NOT NULL,
  telegram text NOT NULL,
  max_profile text NOT NULL,
  web_site text NOT NULL,
  vk_group text NOT NULL,
  telegram_social text NOT NULL,
  first_seen bigint NOT NULL,
  last_seen bigint NOT NULL,
  first_place text NOT NULL,
  first_run text NOT NULL,
  last_place text NOT NULL,
  last_run text NOT NULL
);
CREATE INDEX organizations_by_first_seen ON organizations (first_seen, id);
CREATE INDEX organizations_by_first_run ON organizations (first_place, first_run);
CREATE TABLE aliases (
  identity text PRIMARY KEY,
  organization bigint NOT NULL REFERENCES organizations (id)
);
CREATE TABLE runs (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  place text NOT NULL,
  results_file text NOT NULL,
  log_file text NOT NULL DEFAULT '',
  workbook_file text NOT NULL DEFAULT '',
  selection text NOT NULL DEFAULT '',
  started bigint,
  ended bigint,
  row_count bigint,
  new_count bigint,
  known_count bigint,
  refreshed_count bigint,
  field_coverage text,
  UNIQUE (place, results_file)
);
)sql",
    R"sql(
ALTER TABLE organizations ADD COLUMN email text NOT NULL DEFAULT '';
)sql",
};
// A step added without raising kSchemaVersion, or the reverse, stops the build.
static_assert(std::size(kServerSteps) == kSchemaVersion, "one step for every version");

// The table that says a database is an organization base, and of which version.
constexpr const char* kVersionTable = "mirava_base";
// Copies that find an empty or older base at the same moment migrate it one at a time.
constexpr std::int64_t kMigrationLock = 7315920442;
// A batch that lost a deadlock or a serialization conflict to another copy is tried again.
constexpr int kConflictAttempts = 5;

// The base's version, once it is clear that this program may write into it.
std::int64_t CheckedVersion(ServerConnection& connection) {
  // to_regclass gives NULL for a missing table instead of failing, so this one query tells both
  // whether the version table exists and how many tables the current schema holds.
  const ServerResult found = connection.Run(
      "SELECT to_regclass($1) IS NOT NULL, (SELECT count(*) FROM pg_tables WHERE schemaname = "
      "current_schema())",
      {std::string(kVersionTable)});
  std::int64_t version = 0;
  if (found.Text(0, 0) == "t") {
    const ServerResult read =
        connection.Run(std::string("SELECT max(version) FROM ") + kVersionTable);
    // An empty version table has a NULL max, which becomes -1 and is refused below as Foreign.
    version = read.IsNull(0, 0) ? -1 : read.Integer(0, 0);
  } else if (found.Integer(0, 1) != 0) {
    throw BaseError(BaseProblem::Foreign, connection.Name(),
                    "в этой базе данных таблицы другой программы");
  }
  if (version > kSchemaVersion) {
    throw BaseError(BaseProblem::TooNew, connection.Name(),
                    "её записала более новая версия программы (версия базы " +
                        std::to_string(version) + ", эта программа знает до " +
                        std::to_string(kSchemaVersion) + ")");
  }
  if (version < 0) {
    throw BaseError(BaseProblem::Foreign, connection.Name(),
                    "в этой базе данных таблицы другой программы");
  }
  return version;
}

void Migrate(ServerConnection& connection) {
  if (CheckedVersion(connection) == kSchemaVersion) {
    return;
  }
  // Example: two copies see version 0; the second waits here, reads 2 once the first has
  // committed, runs no step and rewrites the same version row.
  const ServerMigrationLock lock(connection, kMigrationLock);
  ServerTransaction transaction(connection);
  std::int64_t version = CheckedVersion(connection);  // another copy may have migrated it
  // Only a new database lacks the version table; an older base already has it.
  if (version == 0) {
    connection.Execute(std::string("CREATE TABLE ") + kVersionTable +
                       " (version integer NOT NULL)");
  }
  for (; version < kSchemaVersion; ++version) {
    connection.Execute(kServerSteps[version]);
  }
  // The table is emptied and refilled with one row, so max(version) reads kSchemaVersion; from
  // version 1, for example, only kServerSteps[1] runs, adding email, and the row becomes 2.
  connection.Execute(std::string("DELETE FROM ") + kVersionTable);
  connection.Run(std::string("INSERT INTO ") + kVersionTable + " (version) VALUES ($1)",
                 {std::to_string(kSchemaVersion)});
  transaction.Commit();
}

// Text as the server takes it: UTF-8 without NUL characters. A page's value that is neither is
// stored with each malformed sequence as U+FFFD and without its NULs, rather than failing the
// batch.
std::string ServerText(std::string_view value) {
  // Well-formed text is copied as is; only malformed text takes the UTF-16 round trip.
  std::string text = analysis::IsWellFormedUtf8(value)
                         ? std::string(value)
                         : analysis::Utf16ToUtf8(analysis::Utf8ToUtf16(value));
  std::erase(text, '\0');
  return text;
}

// Parameters: $1 the identity (or id), $2..$13 the values, $14 the time, $15 the place, $16 the
// run, $17 the e-mail address (NULL when the row has none).
constexpr int kFirstValueParameter = 2;
// These must agree with the $15, $16 and $17 written literally into the insert and update
// statements below; Record's values vector puts parameter n at index n - 1.
constexpr int kSeenParameter = kFirstValueParameter + static_cast<int>(kColumnCount);
constexpr int kPlaceParameter = kSeenParameter + 1;
constexpr int kRunParameter = kPlaceParameter + 1;
constexpr int kEmailParameter = kRunParameter + 1;

std::string Parameter(int number) {
  return "$" + std::to_string(number);
}

// The organization whose own address is $1, else the one an address queued as $1 led to last.
constexpr const char* kKnownAs =
    "coalesce((SELECT id FROM organizations WHERE identity = $1), "
    "(SELECT organization FROM aliases WHERE identity = $1))";

// Numbers are passed to the server as decimal text parameters.
std::string Text(std::int64_t number) {
  return std::to_string(number);
}

}  // namespace

// Only these two lower-case URI prefixes count; any other non-empty Base setting is not a server
// address.
bool IsServerAddress(std::string_view address) {
  return address.starts_with("postgresql://") || address.starts_with("postgres://");
}

struct ServerOrganizationBase::State {
  State(std::string_view address, std::string place_name, int connect_seconds)
      : connection(address, connect_seconds), place(std::move(place_name)) {
    // Migration must finish before the statements are prepared, because they name columns, such as
    // email, that only the latest version has.
    Migrate(connection);
    const std::string seen = Parameter(kSeenParameter);
    connection.Prepare("find", std::string("SELECT first_seen, last_seen FROM organizations "
                                           "WHERE id = ") +
                                   kKnownAs);
    // The row lock taken here lasts until the caller's ServerTransaction ends.
    connection.Prepare("find_values", "SELECT id, identity, " + ValueColumnList() +
                                          ", email FROM organizations WHERE id = " + kKnownAs +
                                          " FOR UPDATE");
    connection.Prepare("find_email",
                       std::string("SELECT email FROM organizations WHERE id = ") + kKnownAs);
    // The seen time fills $14 twice, and $15 and $16 fill both the first and last place and run;
    // when another copy inserted the identity first, DO NOTHING returns no row instead of failing
    // the transaction.
    connection.Prepare(
        "insert", "INSERT INTO organizations (identity, " + ValueColumnList() +
                      ", first_seen, last_seen, first_place, first_run, last_place, last_run, "
                      "email) VALUES ($1, " +
                      ValueParameterList("$", kFirstValueParameter, false) + ", " + seen + ", " +
                      seen +
                      ", $15, $16, $15, $16, coalesce($17, '')) "
                      "ON CONFLICT (identity) DO NOTHING RETURNING id");
    connection.Prepare("update", "UPDATE organizations SET " +
                                     ValueParameterList("$", kFirstValueParameter, true) +
                                     ", last_seen = " + seen +
                                     ", last_place = $15, last_run = $16, "
                                     "email = coalesce($17, email) WHERE id = $1");
    // The WHERE leaves untouched an alias that already points at the organization.
    connection.Prepare("alias",
                       "INSERT INTO aliases (identity, organization) VALUES ($1, $2) "
                       "ON CONFLICT (identity) DO UPDATE SET organization = excluded.organization "
                       "WHERE aliases.organization <> excluded.organization");
    // Limited to this copy's place, because several copies may each have a results file of the
    // same name.
    connection.Prepare("first_written",
                       "SELECT identity FROM organizations "
                       "WHERE first_place = $1 AND first_run = $2");
    connection.Prepare("count", "SELECT count(*) FROM organizations");
    // Not limited by place: the listing covers organizations written by every copy.
    connection.Prepare("list", "SELECT " + ValueColumnList() +
                                   ", first_seen, last_seen, first_run, last_run, email "
                                   "FROM organizations WHERE first_seen >= $1 "
                                   "ORDER BY first_seen, id");
    connection.Prepare("any_email",
                       "SELECT EXISTS (SELECT 1 FROM organizations WHERE first_seen >= $1 AND "
                       "email <> '')");
    // The conflict key is place and results file; runs.started is kept once set, as in the
    // folder's base.
    connection.Prepare(
        "run_start",
        "INSERT INTO runs (place, results_file, log_file, workbook_file, selection, started) "
        "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (place, results_file) DO UPDATE SET "
        "log_file = excluded.log_file, workbook_file = excluded.workbook_file, "
        "selection = excluded.selection, started = coalesce(runs.started, excluded.started)");
    connection.Prepare(
        "run_end",
        "INSERT INTO runs (place, results_file, ended, row_count, new_count, known_count, "
        "refreshed_count, field_coverage) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
        "ON CONFLICT (place, results_file) DO UPDATE SET ended = excluded.ended, "
        "row_count = excluded.row_count, new_count = excluded.new_count, "
        "known_count = excluded.known_count, refreshed_count = excluded.refreshed_count, "
        "field_coverage = excluded.field_coverage");
    // Only this copy's runs, in the order they were first recorded.
    connection.Prepare("runs",
                       "SELECT results_file, log_file, workbook_file, selection, started, ended, "
                       "row_count, new_count, known_count, refreshed_count, field_coverage "
                       "FROM runs WHERE place = $1 ORDER BY id");
  }

  // Records one row inside the caller's transaction.
  RowOutcome Record(std::string_view results_file, const RecordedRow& recorded,
                    EpochSeconds seen_at);

  ServerConnection connection;
  std::string place;
};

ServerOrganizationBase::ServerOrganizationBase(std::string_view address, std::string place,
                                               int connect_seconds)
    : state_(std::make_unique<State>(address, std::move(place), connect_seconds)) {}

ServerOrganizationBase::~ServerOrganizationBase() = default;

RowOutcome ServerOrganizationBase::State::Record(std::string_view results_file,
                                                 const RecordedRow& recorded,
                                                 EpochSeconds seen_at) {
  // Values are cleaned before the comparison, so a row whose text needed cleaning compares equal
  // to what was stored from it and can be Known.
  analysis::OrganizationRow row;
  for (std::size_t column = 0; column < kColumnCount; ++column) {
    row[column] = ServerText(recorded.Row[column]);
  }
  const std::optional<std::string> email =
      recorded.Email ? std::optional(ServerText(*recorded.Email)) : std::nullopt;
  std::string identity = OrganizationIdentity(row[analysis::kLinkColumn]);

  // Seventeen slots, parameter n at index n - 1; slot 0 is filled on each look, with the id for
  // the update or the identity for the insert.
  std::vector<ServerValue> values(kEmailParameter);
  for (std::size_t column = 0; column < kColumnCount; ++column) {
    values[kFirstValueParameter - 1 + column] = row[column];
  }
  values[kSeenParameter - 1] = Text(seen_at);
  values[kPlaceParameter - 1] = place;
  values[kRunParameter - 1] = std::string(results_file);
  // An absent e-mail stays NULL, so the coalesce keeps the stored address on update and writes ''
  // on insert.
  values[kEmailParameter - 1] = email;

  std::optional<std::string> id;
  std::optional<RowOutcome> outcome;
  // Locked, so that a copy recording the same organization at the same time waits and then
  // finds it known; an insert that another copy's insert beat is looked up again.
  for (int look = 0; look < 2 && !outcome; ++look) {
    // Trace: the first look finds nothing and the insert returns no row because another copy
    // committed that identity first; the second look finds and locks it, so the row is updated as
    // Known or Changed. Two empty looks leave outcome unset.
    const ServerResult known = connection.RunPrepared("find_values", {identity});
    if (known.Rows() > 0) {
      id = known.Text(0, 0);
      identity = known.Text(0, 1);  // not the link's when the link was a queued address of it
      bool same_values = true;
      for (std::size_t column = 0; column < kColumnCount && same_values; ++column) {
        same_values = known.Text(0, static_cast<int>(column) + 2) == row[column];
      }
      if (email && same_values) {
        same_values = known.Text(0, static_cast<int>(kColumnCount) + 2) == *email;
      }
      values[0] = *id;
      connection.RunPrepared("update", values);
      outcome = same_values ? RowOutcome::Known : RowOutcome::Changed;
      break;
    }
    values[0] = identity;
    const ServerResult inserted = connection.RunPrepared("insert", values);
    // No row returned means the insert lost to another copy's, so the loop looks again.
    if (inserted.Rows() > 0) {
      id = inserted.Text(0, 0);
      outcome = RowOutcome::New;
    }
  }
  // Conflict makes RecordRows run the whole batch again in a new transaction.
  if (!outcome) {
    throw BaseError(BaseProblem::Conflict, connection.Name(),
                    "конфликт записи с другой копией программы");
  }
  const std::string queued = OrganizationIdentity(recorded.QueuedAddress);
  // As in the folder's base, an unknown address or the organization's own is not stored as an
  // alias.
  if (!queued.empty() && queued != identity) {
    connection.RunPrepared("alias", {queued, *id});
  }
  return *outcome;
}

std::vector<RowOutcome> ServerOrganizationBase::RecordRows(std::string_view results_file,
                                                           std::span<const RecordedRow> rows,
                                                           EpochSeconds seen_at) {
  // Each attempt starts a fresh transaction and outcome list; a Conflict on attempts 1 to 4 tries
  // again, on the fifth it is rethrown, and any other BaseError is rethrown at once.
  for (int attempt = 1;; ++attempt) {
    try {
      std::vector<RowOutcome> outcomes;
      outcomes.reserve(rows.size());
      ServerTransaction transaction(state_->connection);
      for (const RecordedRow& recorded : rows) {
        outcomes.push_back(state_->Record(results_file, recorded, seen_at));
      }
      transaction.Commit();
      return outcomes;
    } catch (const BaseError& error) {
      if (error.Problem() != BaseProblem::Conflict || attempt == kConflictAttempts) {
        throw;
      }
    }
  }
}

std::optional<Sighting> ServerOrganizationBase::Find(std::string_view url) {
  // Searches the organizations of every place, own address before alias.
  const ServerResult found = state_->connection.RunPrepared("find", {OrganizationIdentity(url)});
  if (found.Rows() == 0) {
    return std::nullopt;
  }
  return Sighting{found.Integer(0, 0), found.Integer(0, 1)};
}

std::optional<std::string> ServerOrganizationBase::FindEmail(std::string_view url) {
  const ServerResult found =
      state_->connection.RunPrepared("find_email", {OrganizationIdentity(url)});
  if (found.Rows() == 0) {
    return std::nullopt;
  }
  return found.Text(0, 0);
}

std::unordered_set<std::string> ServerOrganizationBase::FirstWrittenBy(
    std::string_view results_file) {
  std::unordered_set<std::string> identities;
  // Stream calls the lambda once for each row and passes it as a result whose row 0 is that row.
  state_->connection.Stream("first_written", {state_->place, std::string(results_file)},
                            [&](const ServerResult& row) { identities.insert(row.Text(0, 0)); });
  return identities;
}

std::int64_t ServerOrganizationBase::OrganizationCount() {
  return state_->connection.RunPrepared("count", {}).Integer(0, 0);
}

void ServerOrganizationBase::RecordRunStart(const RunStart& start) {
  // Text fields pass through ServerText, so a file name with malformed UTF-8 or a NUL is stored
  // cleaned; the place is sent as given.
  state_->connection.RunPrepared(
      "run_start",
      {state_->place, ServerText(start.ResultsFile), ServerText(start.LogFile),
       ServerText(start.WorkbookFile), ServerText(start.Selection), Text(start.Started)});
}

void ServerOrganizationBase::RecordRunEnd(const RunEnd& end) {
  state_->connection.RunPrepared(
      "run_end",
      {state_->place, ServerText(end.ResultsFile), Text(end.Ended), Text(end.Rows), Text(end.New),
       Text(end.Known), Text(end.Refreshed), ServerText(end.FieldCoverage)});
}

std::vector<StoredRun> ServerOrganizationBase::Runs() {
  std::vector<StoredRun> runs;
  state_->connection.Stream("runs", {state_->place}, [&](const ServerResult& read) {
    StoredRun run;
    run.ResultsFile = read.Text(0, 0);
    run.LogFile = read.Text(0, 1);
    run.WorkbookFile = read.Text(0, 2);
    run.Selection = read.Text(0, 3);
    // started and ended stay none when the column is NULL: a run recorded only at its end, or one
    // not yet ended.
    if (!read.IsNull(0, 4)) {
      run.Started = read.Integer(0, 4);
    }
    if (!read.IsNull(0, 5)) {
      run.Ended = read.Integer(0, 5);
    }
    run.Rows = read.Integer(0, 6);
    run.New = read.Integer(0, 7);
    run.Known = read.Integer(0, 8);
    run.Refreshed = read.Integer(0, 9);
    run.FieldCoverage = read.Text(0, 10);
    runs.push_back(std::move(run));
  });
  return runs;
}

void ServerOrganizationBase::ListOrganizations(
    std::optional<EpochSeconds> since,
    const std::function<void(const StoredOrganization&)>& visit) {
  StoredOrganization organization;
  // Without `since` the lowest int64 is sent, so every row qualifies; the one StoredOrganization
  // is overwritten field by field before each visit.
  state_->connection.Stream("list",
                            {Text(since.value_or(std::numeric_limits<EpochSeconds>::min()))},
                            [&](const ServerResult& read) {
                              for (std::size_t column = 0; column < kColumnCount; ++column) {
                                organization.Row[column] = read.Text(0, static_cast<int>(column));
                              }
                              constexpr int kAfter = static_cast<int>(kColumnCount);
                              organization.FirstSeen = read.Integer(0, kAfter);
                              organization.LastSeen = read.Integer(0, kAfter + 1);
                              organization.FirstRun = read.Text(0, kAfter + 2);
                              organization.LastRun = read.Text(0, kAfter + 3);
                              organization.Email = read.Text(0, kAfter + 4);
                              visit(organization);
                            });
}

bool ServerOrganizationBase::AnyEmail(std::optional<EpochSeconds> since) {
  const ServerResult read = state_->connection.RunPrepared(
      "any_email", {Text(since.value_or(std::numeric_limits<EpochSeconds>::min()))});
  // PostgreSQL sends a boolean as the text "t" or "f".
  return read.Text(0, 0) == "t";
}

}  // namespace mirava::base
