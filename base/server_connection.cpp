/*
 * Connects to PostgreSQL through libpq and turns its failures into BaseError values.
 * ServerConnection opens one connection with a timeout, an application name and UTF-8 text. Every
 * statement it runs passes through Checked, which takes ownership of the PGresult as a
 * ServerResult and hands any failed status to FailWith, which always throws. Run, RunPrepared and
 * Stream send text parameters, where an empty ServerValue becomes SQL NULL. ServerTransaction and
 * ServerMigrationLock are scope guards: a transaction is rolled back unless Commit finished, and
 * the advisory lock is held for the guard's lifetime. ServerName and HasPassword read an address
 * with libpq's own parser.
 */
#include "base/server_connection.h"

#include <charconv>
#include <exception>

#include "base/base_error.h"
#include "base/server_base.h"

namespace mirava::base {

namespace {

// libpq's own text of a failed connection, its last line break gone.
std::string LibpqMessage(const PGconn* connection) {
  std::string message = PQerrorMessage(connection);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

// A connection that failed before it could run a statement has no SQLSTATE: its reason is read
// from what libpq says, whose wording is stable across its versions.
BaseError ConnectionError(PGconn* connection, const std::string& server) {
  const std::string message = LibpqMessage(connection);
  const auto says = [&](std::string_view words) {
    return message.find(words) != std::string::npos;
  };
  // Checked first, so that a password that was never given is reported as such, whatever the
  // wording of the message that follows.
  if (PQconnectionNeedsPassword(connection) != 0) {
    return BaseError(BaseProblem::Refused, server,
                     "сервер требует пароль, а он не задан (ни в адресе, ни в PGPASSWORD, ни в "
                     "файле паролей)");
  }
  if (says("authentication failed") || says("no pg_hba.conf entry")) {
    return BaseError(BaseProblem::Refused, server, "сервер не принял имя пользователя или пароль");
  }
  if (says("does not exist")) {
    return BaseError(BaseProblem::Refused, server,
                     "на сервере нет такой базы данных или такого пользователя");
  }
  if (says("Connection refused")) {
    return BaseError(BaseProblem::Unreachable, server,
                     "сервер не принимает подключения (не запущен или другой порт)");
  }
  if (says("timeout expired")) {
    return BaseError(BaseProblem::Unreachable, server, "сервер не ответил вовремя");
  }
  if (says("could not translate host name")) {
    return BaseError(BaseProblem::Unreachable, server, "имя сервера не найдено");
  }
  // Any other wording goes to ServerError with no SQLSTATE and carries libpq's text as it stands.
  return ServerError("", server, message);
}

}  // namespace

std::string ServerName(std::string_view address) {
  char* error = nullptr;
  // PQconninfoParse reads both the URI form and the "key=value" form. When it fails it returns
  // null and allocates an error text, which PQfreemem must release.
  PQconninfoOption* options = PQconninfoParse(std::string(address).c_str(), &error);
  if (options == nullptr) {
    PQfreemem(error);
    return "postgresql://?";
  }
  std::string host;
  std::string port;
  std::string database;
  // The parsed array holds every option libpq knows and ends with a null keyword; options the
  // address does not set have a null val.
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    const std::string_view keyword = option->keyword;
    const std::string value = option->val != nullptr ? option->val : "";
    // A host entry is taken as it stands; hostaddr fills in only while host is still empty.
    if (keyword == "host" || (keyword == "hostaddr" && host.empty())) {
      host = value;
    } else if (keyword == "port") {
      port = value;
    } else if (keyword == "dbname") {
      database = value;
    }
  }
  PQconninfoFree(options);
  std::string name = "postgresql://" + (host.empty() ? std::string("localhost") : host);
  if (!port.empty()) {
    name += ":" + port;
  }
  return name + "/" + database;
}

bool HasPassword(std::string_view address) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(std::string(address).c_str(), &error);
  if (options == nullptr) {
    PQfreemem(error);
    return false;
  }
  bool found = false;
  // libpq parses both "ann:pw@" and "?password=" into the same password option, so one check
  // covers both; an empty password does not count.
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "password" && option->val != nullptr &&
        option->val[0] != '\0') {
      found = true;
    }
  }
  PQconninfoFree(options);
  return found;
}

// A SQL NULL reads as an empty text, and text that is not a number fails to parse; either way
// std::from_chars leaves value at 0. A value of "4.5" gives 4, because parsing stops at the '.'.
std::int64_t ServerResult::Integer(int row, int column) const {
  const char* text = PQgetvalue(result_.get(), row, column);
  const int length = PQgetlength(result_.get(), row, column);
  std::int64_t value = 0;
  std::from_chars(text, text + length, value);
  return value;
}

ServerConnection::ServerConnection(std::string_view address, int connect_seconds)
    : name_(ServerName(address)) {
  const std::string timeout = std::to_string(connect_seconds);
  const std::string dbname(address);
  // The address's own settings come last, so they win over ours.
  const char* const keywords[] = {"connect_timeout", "application_name", "client_encoding",
                                  "dbname", nullptr};
  const char* const values[] = {timeout.c_str(), "mirava", "UTF8", dbname.c_str(), nullptr};
  // With expand_dbname set to 1, the whole address can sit in the dbname slot and is read as a
  // connection string.
  connection_.reset(PQconnectdbParams(keywords, values, 1));
  // PQconnectdbParams returns null only when it cannot allocate the connection object; any other
  // failure shows in PQstatus.
  if (connection_ == nullptr) {
    throw BaseError(BaseProblem::Failed, name_, "не хватает памяти");
  }
  if (PQstatus(connection_.get()) != CONNECTION_OK) {
    throw ConnectionError(connection_.get(), name_);
  }
  // The address may have asked for another encoding: the base's text is UTF-8 whatever it says.
  if (PQsetClientEncoding(connection_.get(), "UTF8") != 0) {
    throw BaseError(BaseProblem::Failed, name_, "сервер не принимает текст в UTF-8");
  }
}

// A null result, a missing SQLSTATE or a connection that is no longer OK means the server was lost
// (Unreachable). Otherwise the SQLSTATE and the primary message go to ServerError.
void ServerConnection::FailWith(const PGresult* result) const {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (state == nullptr || PQstatus(connection_.get()) != CONNECTION_OK) {
    throw BaseError(BaseProblem::Unreachable, name_, "связь с сервером потеряна");
  }
  throw ServerError(state, name_, primary != nullptr ? primary : "");
}

// Ownership is taken before the status is checked, so the result is freed even when FailWith
// throws. A null result counts as a fatal error.
ServerResult ServerConnection::Checked(PGresult* result) const {
  ServerResult owned(result);
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE) {
    FailWith(result);
  }
  return owned;
}

// PQexec takes no parameters and allows several statements in one string.
void ServerConnection::Execute(std::string_view sql) {
  Checked(PQexec(connection_.get(), std::string(sql).c_str()));
}

namespace {

// Keeps pointers into the callers' strings, so the ServerValues must outlive it. An empty value
// becomes a null pointer, which libpq sends as NULL.
struct Parameters {
  explicit Parameters(const std::vector<ServerValue>& values) {
    pointers.reserve(values.size());
    for (const ServerValue& value : values) {
      pointers.push_back(value ? value->c_str() : nullptr);
    }
  }
  int Count() const { return static_cast<int>(pointers.size()); }
  const char* const* Values() const { return pointers.empty() ? nullptr : pointers.data(); }
  std::vector<const char*> pointers;
};

}  // namespace

ServerResult ServerConnection::Run(std::string_view sql,
                                   const std::vector<ServerValue>& parameters) {
  const Parameters values(parameters);
  // With no parameter types given, the server infers them; parameters are sent and results are
  // read as text.
  return Checked(PQexecParams(connection_.get(), std::string(sql).c_str(), values.Count(), nullptr,
                              values.Values(), nullptr, nullptr, 0));
}

void ServerConnection::Prepare(const std::string& name, std::string_view sql) {
  Checked(PQprepare(connection_.get(), name.c_str(), std::string(sql).c_str(), 0, nullptr));
}

ServerResult ServerConnection::RunPrepared(const std::string& name,
                                           const std::vector<ServerValue>& parameters) {
  const Parameters values(parameters);
  return Checked(PQexecPrepared(connection_.get(), name.c_str(), values.Count(), values.Values(),
                                nullptr, nullptr, 0));
}

// Single-row mode has to be set right after the send and before the first PQgetResult. Each row
// then arrives as PGRES_SINGLE_TUPLE, followed by a final PGRES_TUPLES_OK with no rows, which is
// checked but not visited.
void ServerConnection::Stream(const std::string& name, const std::vector<ServerValue>& parameters,
                              const std::function<void(const ServerResult& row)>& visit) {
  const Parameters values(parameters);
  if (PQsendQueryPrepared(connection_.get(), name.c_str(), values.Count(), values.Values(), nullptr,
                          nullptr, 0) == 0) {
    FailWith(nullptr);
  }
  PQsetSingleRowMode(connection_.get());
  // Every result is read to the end, even after a failure (of the statement or of `visit`), so
  // the connection stays usable.
  std::exception_ptr failure;
  while (PGresult* result = PQgetResult(connection_.get())) {
    const ExecStatusType status = PQresultStatus(result);
    // After the first failure, the results that remain are freed unchecked; only that first
    // failure is rethrown once the loop drains.
    if (failure) {
      PQclear(result);
      continue;
    }
    try {
      ServerResult row = Checked(result);
      if (status == PGRES_SINGLE_TUPLE) {
        visit(row);
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

ServerTransaction::ServerTransaction(ServerConnection& connection) : connection_(connection) {
  connection_.Execute("BEGIN");
}

// A destructor must not throw, so a failing ROLLBACK is swallowed.
ServerTransaction::~ServerTransaction() {
  if (open_) {
    try {
      connection_.Execute("ROLLBACK");
    } catch (const BaseError&) {
      // A lost connection ends its transaction by itself.
    }
  }
}

void ServerTransaction::Commit() {
  // open_ is cleared only after COMMIT returns. If COMMIT throws, the destructor still tries
  // ROLLBACK.
  connection_.Execute("COMMIT");
  open_ = false;
}

ServerMigrationLock::ServerMigrationLock(ServerConnection& connection, std::int64_t key)
    : connection_(connection), key_(std::to_string(key)) {
  // pg_advisory_lock blocks until no other session holds the key, so copies that start together
  // run their migrations one after another. The lock belongs to the session and outlives
  // transactions.
  connection_.Run("SELECT pg_advisory_lock($1)", {key_});
}

ServerMigrationLock::~ServerMigrationLock() {
  try {
    connection_.Run("SELECT pg_advisory_unlock($1)", {key_});
  } catch (const BaseError&) {
    // A lost connection gives its session's locks back by itself.
  }
}

}  // namespace mirava::base
