#pragma once
// One connection to a PostgreSQL server, closed with its owner. Values always travel as
// parameters, never inside the SQL. Every failure is a BaseError that names the server by host,
// port and database only: the address's password never reaches a message.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

namespace mirava::base {

// A parameter: text, or NULL.
using ServerValue = std::optional<std::string>;

// One statement's rows, as text.
class ServerResult {
 public:
  explicit ServerResult(PGresult* result) : result_(result) {}

  int Rows() const { return PQntuples(result_.get()); }
  bool IsNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::string Text(int row, int column) const {
    return std::string(PQgetvalue(result_.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
  }
  std::int64_t Integer(int row, int column) const;

 private:
  struct Clear {
    void operator()(PGresult* result) const { PQclear(result); }
  };
  std::unique_ptr<PGresult, Clear> result_;
};

class ServerConnection {
 public:
  // Connects to the server at `address` (a postgresql:// address; the password from it,
  // PGPASSWORD or the pgpass file, as libpq reads them), waiting at most `connect_seconds`.
  ServerConnection(std::string_view address, int connect_seconds);

  // Statements without parameters or results, run one after another.
  void Execute(std::string_view sql);
  // One statement with its parameters ($1, $2, ...).
  ServerResult Run(std::string_view sql, const std::vector<ServerValue>& parameters = {});
  // Prepared once under `name`, then run by it.
  void Prepare(const std::string& name, std::string_view sql);
  ServerResult RunPrepared(const std::string& name, const std::vector<ServerValue>& parameters);
  // Rows of a prepared statement one at a time, for results larger than memory should hold.
  // `visit` must not use the connection.
  void Stream(const std::string& name, const std::vector<ServerValue>& parameters,
              const std::function<void(const ServerResult& row)>& visit);

  const std::string& Name() const { return name_; }

 private:
  ServerResult Checked(PGresult* result) const;
  [[noreturn]] void FailWith(const PGresult* result) const;

  struct Finish {
    void operator()(PGconn* connection) const { PQfinish(connection); }
  };

  std::string name_;
  std::unique_ptr<PGconn, Finish> connection_;
};

// Rolls back unless committed; a rollback that fails (the connection is gone) has nothing left to
// undo.
class ServerTransaction {
 public:
  explicit ServerTransaction(ServerConnection& connection);
  ~ServerTransaction();
  ServerTransaction(const ServerTransaction&) = delete;
  ServerTransaction& operator=(const ServerTransaction&) = delete;

  void Commit();

 private:
  ServerConnection& connection_;
  bool open_ = true;
};

// Copies that find the same tables missing or old at one moment change them one at a time: the
// lock `key` is held by the session, taken before the transaction that reads the version and
// changes the tables begins, so that the transaction sees what the copy before it committed (a
// lock taken inside a transaction leaves it reading the catalog as it was before the wait).
class ServerMigrationLock {
 public:
  ServerMigrationLock(ServerConnection& connection, std::int64_t key);
  ~ServerMigrationLock();
  ServerMigrationLock(const ServerMigrationLock&) = delete;
  ServerMigrationLock& operator=(const ServerMigrationLock&) = delete;

 private:
  ServerConnection& connection_;
  std::string key_;
};

}  // namespace mirava::base
