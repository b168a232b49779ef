/*
 * Keeps the organization base in one SQLite file through one Connection and a set of prepared
 * statements held in State. The constructor runs SetUp (soundness and version checks, WAL,
 * synchronous mode, migration) before the first statement is prepared, so every statement sees the
 * current tables. RecordRows runs State::Record for each row inside one write transaction; Record
 * reads the known organization, updates or inserts it, and keeps the queued address as an alias.
 * The other methods run one prepared statement each, and the run methods upsert by results file
 * name.
 */
#include "base/file_base.h"

#include <limits>
#include <string>

#include "base/base_error.h"
#include "base/organization_identity.h"
#include "base/schema.h"
#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"
#include "base/write_transaction.h"

namespace mirava::base {

namespace {

using analysis::kColumnCount;

// Statement parameters: ?1 the identity (or row id), then the twelve values, the time, the run,
// the e-mail address (left unbound, so NULL, when the row has none).
constexpr int kFirstValueParameter = 2;
// With twelve value columns this gives ?14 for the time, ?15 for the run and ?16 for the e-mail
// address; the insert and the update share these numbers, so Record binds both the same way.
constexpr int kSeenParameter = kFirstValueParameter + static_cast<int>(kColumnCount);
constexpr int kRunParameter = kSeenParameter + 1;
constexpr int kEmailParameter = kRunParameter + 1;

std::string Parameter(int number) {
  return "?" + std::to_string(number);
}

// The time fills both first_seen and last_seen and the run both first_run and last_run, as in
// "?14, ?14, ?15, ?15, coalesce(?16, '')"; an unbound e-mail becomes '' because the column is NOT
// NULL.
std::string InsertSql() {
  const std::string seen = Parameter(kSeenParameter);
  const std::string run = Parameter(kRunParameter);
  return "INSERT INTO organizations (identity, " + ValueColumnList() +
         ", first_seen, last_seen, first_run, last_run, email) VALUES (?1, " +
         ValueParameterList("?", kFirstValueParameter, false) + ", " + seen + ", " + seen + ", " +
         run + ", " + run + ", coalesce(" + Parameter(kEmailParameter) + ", ''))";
}

// The organization whose own address is ?1, else the one an address queued as ?1 led to last.
constexpr const char* kKnownAs =
    "coalesce((SELECT id FROM organizations WHERE identity = ?1), "
    "(SELECT organization FROM aliases WHERE identity = ?1))";

// A row without an e-mail address keeps the stored one.
std::string UpdateSql() {
  // Yields "link = ?2, …, telegram_social = ?13, last_seen = ?14, last_run = ?15, email =
  // coalesce(?16, email) WHERE id = ?1"; first_seen and first_run are never set, so a known
  // organization keeps its first sighting.
  return "UPDATE organizations SET " + ValueParameterList("?", kFirstValueParameter, true) +
         ", last_seen = " + Parameter(kSeenParameter) + ", last_run = " + Parameter(kRunParameter) +
         ", email = coalesce(" + Parameter(kEmailParameter) + ", email) WHERE id = ?1";
}

// Reads only, before anything may write: a file that is not a sound database (random bytes, a
// cut-off base) fails here and stays as it was.
void CheckSound(Connection& connection) {
  // quick_check(1) reports at most one problem, and any answer but "ok" counts as damage.
  if (connection.ReadText("PRAGMA quick_check(1)") != "ok") {
    throw BaseError(BaseProblem::Damaged, connection.Path(), "файл повреждён");
  }
}

// WAL: a copy that reads never waits for one that writes, and a crash never leaves the base
// half-written. SQLite does not wait for the switch when another copy switches the same new file
// at that moment, it answers busy at once; so the switch waits here, as a write would.
void SwitchToWriteAheadLog(Connection& connection) {
  // Each busy answer costs a 10 ms pause; with the 5000 ms default the switch is tried at waited =
  // 0, 10, …, 5000, and then the Busy error is rethrown.
  constexpr int kPauseMs = 10;
  for (int waited = 0;; waited += kPauseMs) {
    try {
      // Any answer but "wal" is a Failed error, which the catch below rethrows at once because
      // only Busy is retried.
      if (connection.ReadText("PRAGMA journal_mode = WAL") != "wal") {
        throw BaseError(BaseProblem::Failed, connection.Path(),
                        "не удалось включить журнал записи (WAL)");
      }
      return;
    } catch (const BaseError& error) {
      if (error.Problem() != BaseProblem::Busy || waited >= connection.BusyTimeout().count()) {
        throw;
      }
    }
    sqlite3_sleep(kPauseMs);
  }
}

// The two read-only checks come first, so a damaged, newer or foreign file is refused before the
// journal switch writes to it; Migrate comes last, so its transaction already runs under WAL.
// Returning the connection lets the first statement's initializer run all of this.
Connection& SetUp(Connection& connection) {
  CheckSound(connection);
  CheckSchemaVersion(connection);
  SwitchToWriteAheadLog(connection);
  // A power cut may lose the latest batches, never the base.
  connection.Execute("PRAGMA synchronous = NORMAL");
  Migrate(connection);
  return connection;
}

}  // namespace

// Members are initialized in declaration order: connection first, then find, whose initializer
// calls SetUp, so every later statement is prepared against migrated tables; no Statement may be
// declared before find, and connection must stay first.
struct FileOrganizationBase::State {
  State(const std::string& path, const BaseOptions& options)
      : connection(path, options.BusyTimeout),
        find(SetUp(connection),
             std::string("SELECT first_seen, last_seen FROM organizations WHERE id = ") + kKnownAs),
        find_values(connection, "SELECT id, identity, " + ValueColumnList() +
                                    ", email FROM organizations WHERE id = " + kKnownAs),
        find_email(connection,
                   std::string("SELECT email FROM organizations WHERE id = ") + kKnownAs),
        insert(connection, InsertSql()),
        update(connection, UpdateSql()),
        alias(connection,
              "INSERT INTO aliases (identity, organization) VALUES (?1, ?2) "
              "ON CONFLICT (identity) DO UPDATE SET organization = excluded.organization "
              "WHERE organization <> excluded.organization"),
        first_written(connection, "SELECT identity FROM organizations WHERE first_run = ?1"),
        count(connection, "SELECT count(*) FROM organizations"),
        list(connection, "SELECT " + ValueColumnList() +
                             ", first_seen, last_seen, first_run, last_run, email "
                             "FROM organizations WHERE first_seen >= ?1 ORDER BY first_seen, id"),
        any_email(connection,
                  "SELECT EXISTS (SELECT 1 FROM organizations WHERE first_seen >= ?1 AND "
                  "email <> '')"),
        run_start(connection,
                  "INSERT INTO runs (results_file, log_file, workbook_file, selection, started) "
                  "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (results_file) DO UPDATE SET "
                  "log_file = excluded.log_file, workbook_file = excluded.workbook_file, "
                  "selection = excluded.selection, started = coalesce(started, excluded.started)"),
        run_end(connection,
                "INSERT INTO runs (results_file, ended, row_count, new_count, known_count, "
                "refreshed_count, field_coverage) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                "ON CONFLICT (results_file) DO UPDATE SET ended = excluded.ended, "
                "row_count = excluded.row_count, new_count = excluded.new_count, "
                "known_count = excluded.known_count, refreshed_count = excluded.refreshed_count, "
                "field_coverage = excluded.field_coverage"),
        runs(connection,
             "SELECT results_file, log_file, workbook_file, selection, started, ended, row_count, "
             "new_count, known_count, refreshed_count, field_coverage FROM runs ORDER BY id") {}

  // Records one row inside the caller's transaction.
  RowOutcome Record(std::string_view results_file, std::string_view queued_address,
                    const analysis::OrganizationRow& row, const std::optional<std::string>& email,
                    EpochSeconds seen_at);

  Connection connection;
  Statement find;
  Statement find_values;
  Statement find_email;
  Statement insert;
  Statement update;
  Statement alias;
  Statement first_written;
  Statement count;
  Statement list;
  Statement any_email;
  Statement run_start;
  Statement run_end;
  Statement runs;
};

FileOrganizationBase::FileOrganizationBase(const std::string& path, const BaseOptions& options)
    : state_(std::make_unique<State>(path, options)) {}

FileOrganizationBase::~FileOrganizationBase() = default;

// find_values also yields the stored identity, so when the link was an alias, the alias check
// below compares the queued address with the organization's own address rather than with the
// link's.
RowOutcome FileOrganizationBase::State::Record(std::string_view results_file,
                                               std::string_view queued_address,
                                               const analysis::OrganizationRow& row,
                                               const std::optional<std::string>& email,
                                               EpochSeconds seen_at) {
  std::optional<std::int64_t> id;
  std::string identity = OrganizationIdentity(row[analysis::kLinkColumn]);
  bool same_values = true;
  {
    Query known(find_values);
    known.Bind(1, identity);
    if (known.Step()) {
      id = known.Integer(0);
      identity = known.Text(1);  // not the link's when the link was a queued address of it
      // Stops at the first differing column; the e-mail is compared only when the row carries one,
      // so a row without one can still be Known.
      for (std::size_t column = 0; column < kColumnCount && same_values; ++column) {
        same_values = known.Text(static_cast<int>(column) + 2) == row[column];
      }
      if (email && same_values) {
        same_values = known.Text(static_cast<int>(kColumnCount) + 2) == *email;
      }
    }
  }
  {
    // The found id goes to ?1 of the update; for a new organization its identity goes to ?1 of the
    // insert.
    Query write(id ? update : insert);
    if (id) {
      write.Bind(1, *id);
    } else {
      write.Bind(1, identity);
    }
    for (std::size_t column = 0; column < kColumnCount; ++column) {
      write.Bind(kFirstValueParameter + static_cast<int>(column), row[column]);
    }
    write.Bind(kSeenParameter, seen_at).Bind(kRunParameter, results_file);
    // Left unbound when absent, so ?16 stays NULL and the coalesce keeps the stored address or
    // writes ''.
    if (email) {
      write.Bind(kEmailParameter, *email);
    }
    write.Step();
  }
  // Not found gives New; found with all twelve values equal, and an equal e-mail when one is
  // given, gives Known; otherwise Changed.
  const RowOutcome outcome = !id           ? RowOutcome::New
                             : same_values ? RowOutcome::Known
                                           : RowOutcome::Changed;
  if (!id) {
    // Read right after the insert step and before any other insert, because the alias below needs
    // the new organization's id.
    id = sqlite3_last_insert_rowid(connection.Handle());
  }
  const std::string queued = OrganizationIdentity(queued_address);
  // An empty queued address or one equal to the organization's own identity is not stored; the
  // alias statement's WHERE skips the update when the alias already points here.
  if (!queued.empty() && queued != identity) {
    Query write(alias);
    write.Bind(1, queued).Bind(2, *id);
    write.Step();
  }
  return outcome;
}

std::vector<RowOutcome> FileOrganizationBase::RecordRows(std::string_view results_file,
                                                         std::span<const RecordedRow> rows,
                                                         EpochSeconds seen_at) {
  std::vector<RowOutcome> outcomes;
  outcomes.reserve(rows.size());
  // Commit is reached only after every row is recorded, and an exception from any row skips it; a
  // second row of one organization finds the first one's insert, since both run in this
  // transaction.
  WriteTransaction transaction(state_->connection);
  for (const RecordedRow& recorded : rows) {
    outcomes.push_back(state_->Record(results_file, recorded.QueuedAddress, recorded.Row,
                                      recorded.Email, seen_at));
  }
  transaction.Commit();
  return outcomes;
}

std::optional<Sighting> FileOrganizationBase::Find(std::string_view url) {
  Query find(state_->find);
  find.Bind(1, OrganizationIdentity(url));
  if (!find.Step()) {
    return std::nullopt;
  }
  return Sighting{find.Integer(0), find.Integer(1)};
}

std::optional<std::string> FileOrganizationBase::FindEmail(std::string_view url) {
  Query find(state_->find_email);
  find.Bind(1, OrganizationIdentity(url));
  if (!find.Step()) {
    return std::nullopt;
  }
  return find.Text(0);
}

// Matches first_run only, so it includes every organization this results file inserted, even those
// later seen by other runs.
std::unordered_set<std::string> FileOrganizationBase::FirstWrittenBy(
    std::string_view results_file) {
  std::unordered_set<std::string> identities;
  Query read(state_->first_written);
  read.Bind(1, results_file);
  while (read.Step()) {
    identities.insert(read.Text(0));
  }
  return identities;
}

std::int64_t FileOrganizationBase::OrganizationCount() {
  Query read(state_->count);
  read.Step();
  return read.Integer(0);
}

// The upsert keeps the first non-NULL start: a row made earlier by RecordRunEnd has started NULL
// and takes this one, while a continued run keeps its first.
void FileOrganizationBase::RecordRunStart(const RunStart& start) {
  WriteTransaction transaction(state_->connection);
  {
    Query write(state_->run_start);
    write.Bind(1, start.ResultsFile)
        .Bind(2, start.LogFile)
        .Bind(3, start.WorkbookFile)
        .Bind(4, start.Selection)
        .Bind(5, start.Started);
    write.Step();
  }
  transaction.Commit();
}

// A run with no recorded start gets a new row whose file names default to '' and whose started is
// NULL, which Runs reports as none.
void FileOrganizationBase::RecordRunEnd(const RunEnd& end) {
  WriteTransaction transaction(state_->connection);
  {
    Query write(state_->run_end);
    write.Bind(1, end.ResultsFile)
        .Bind(2, end.Ended)
        .Bind(3, end.Rows)
        .Bind(4, end.New)
        .Bind(5, end.Known)
        .Bind(6, end.Refreshed)
        .Bind(7, end.FieldCoverage);
    write.Step();
  }
  transaction.Commit();
}

// ORDER BY id gives the order of first recording, because the upserts update in place and keep the
// id.
std::vector<StoredRun> FileOrganizationBase::Runs() {
  std::vector<StoredRun> runs;
  Query read(state_->runs);
  while (read.Step()) {
    StoredRun run;
    run.ResultsFile = read.Text(0);
    run.LogFile = read.Text(1);
    run.WorkbookFile = read.Text(2);
    run.Selection = read.Text(3);
    if (!read.IsNull(4)) {
      run.Started = read.Integer(4);
    }
    if (!read.IsNull(5)) {
      run.Ended = read.Integer(5);
    }
    run.Rows = read.Integer(6);
    run.New = read.Integer(7);
    run.Known = read.Integer(8);
    run.Refreshed = read.Integer(9);
    run.FieldCoverage = read.Text(10);
    runs.push_back(std::move(run));
  }
  return runs;
}

void FileOrganizationBase::ListOrganizations(
    std::optional<EpochSeconds> since,
    const std::function<void(const StoredOrganization&)>& visit) {
  Query read(state_->list);
  // Without `since` the lowest int64 is bound, so first_seen >= ?1 holds for every row.
  read.Bind(1, since.value_or(std::numeric_limits<EpochSeconds>::min()));
  // One object serves all rows; every field is overwritten before each visit, so nothing carries
  // over from the previous row.
  StoredOrganization organization;
  while (read.Step()) {
    for (std::size_t column = 0; column < kColumnCount; ++column) {
      organization.Row[column] = read.Text(static_cast<int>(column));
    }
    organization.FirstSeen = read.Integer(kColumnCount);
    organization.LastSeen = read.Integer(kColumnCount + 1);
    organization.FirstRun = read.Text(kColumnCount + 2);
    organization.LastRun = read.Text(kColumnCount + 3);
    organization.Email = read.Text(kColumnCount + 4);
    visit(organization);
  }
}

bool FileOrganizationBase::AnyEmail(std::optional<EpochSeconds> since) {
  Query read(state_->any_email);
  read.Bind(1, since.value_or(std::numeric_limits<EpochSeconds>::min()));
  read.Step();
  return read.Integer(0) != 0;
}

}  // namespace mirava::base
