/*
 * Builds the program's BaseError exceptions from SQLite result codes and PostgreSQL SQLSTATE
 * codes. Each error gets a BaseProblem kind, which sorts failures into damaged, busy, conflict,
 * refused, unreachable or failed, and a Russian reason, while the message names the base's path or
 * server. A code found in neither table falls back to BaseProblem::Failed, with the raw code or
 * the caller's detail in brackets, so the reason is never lost.
 */
#include "base/base_error.h"

#include <sqlite3.h>

namespace mirava::base {

namespace {

std::string Message(std::string_view path, std::string_view reason) {
  std::string message = "База организаций ";
  message += path;
  message += " недоступна: ";
  message += reason;
  return message;
}

struct CodeRow {
  int Code;
  BaseProblem Problem;
  std::string_view Reason;
};

// By primary result code; the wording of the file system's refusals is the one the rest of the
// program uses.
constexpr CodeRow kCodeReasons[] = {
    {SQLITE_NOTADB, BaseProblem::Damaged, "файл не является базой данных или повреждён"},
    {SQLITE_CORRUPT, BaseProblem::Damaged, "файл повреждён"},
    {SQLITE_BUSY, BaseProblem::Busy, "она занята другой копией программы"},
    {SQLITE_LOCKED, BaseProblem::Busy, "она занята другой копией программы"},
    {SQLITE_FULL, BaseProblem::Failed, "нет места на диске"},
    {SQLITE_READONLY, BaseProblem::Failed, "файл или папка доступны только для чтения"},
    {SQLITE_PERM, BaseProblem::Failed, "нет прав доступа к файлу или папке"},
    {SQLITE_AUTH, BaseProblem::Failed, "нет прав доступа к файлу или папке"},
    {SQLITE_CANTOPEN, BaseProblem::Failed, "не удалось открыть файл"},
    {SQLITE_IOERR, BaseProblem::Failed, "ошибка чтения или записи файла"},
    {SQLITE_NOMEM, BaseProblem::Failed, "не хватает памяти"},
};

struct StateRow {
  std::string_view State;  // a whole code, or its two-letter class
  BaseProblem Problem;
  std::string_view Reason;
};

// By SQLSTATE, whole codes before classes.
constexpr StateRow kStateReasons[] = {
    {"40P01", BaseProblem::Conflict, "взаимная блокировка с другой копией программы"},
    {"40001", BaseProblem::Conflict, "конфликт записи с другой копией программы"},
    {"28P01", BaseProblem::Refused, "сервер не принял имя пользователя или пароль"},
    {"28000", BaseProblem::Refused, "сервер не принял имя пользователя или пароль"},
    {"3D000", BaseProblem::Refused, "на сервере нет такой базы данных"},
    {"42501", BaseProblem::Refused, "у пользователя нет прав на эту базу данных"},
    {"53100", BaseProblem::Failed, "на сервере нет места на диске"},
    {"53200", BaseProblem::Failed, "серверу не хватает памяти"},
    {"53300", BaseProblem::Unreachable, "на сервере нет свободных подключений"},
    {"57P01", BaseProblem::Unreachable, "сервер остановлен"},
    {"57P02", BaseProblem::Unreachable, "сервер остановлен"},
    {"57P03", BaseProblem::Unreachable, "сервер еще не готов принимать подключения"},
    {"08", BaseProblem::Unreachable, "связь с сервером потеряна"},
    {"25", BaseProblem::Failed, "ошибка транзакции на сервере"},
};

}  // namespace

BaseError::BaseError(BaseProblem problem, std::string_view path, std::string_view reason)
    : std::runtime_error(Message(path, reason)), problem_(problem) {}

BaseError SqliteError(int code, std::string_view path, std::string_view detail) {
  // SQLite keeps the primary code in the low byte of an extended code, so masking maps e.g.
  // SQLITE_IOERR_READ to SQLITE_IOERR and finds its row.
  const int primary = code & 0xff;
  for (const CodeRow& row : kCodeReasons) {
    if (row.Code == primary) {
      return BaseError(row.Problem, path, row.Reason);
    }
  }
  // For an unlisted code, the detail passed by the caller is the only reason shown.
  return BaseError(BaseProblem::Failed, path, "ошибка SQLite (" + std::string(detail) + ")");
}

BaseError ServerError(std::string_view sqlstate, std::string_view server, std::string_view detail) {
  // With no SQLSTATE at all, the error is classed Unreachable, with the detail in brackets.
  if (sqlstate.empty()) {
    return BaseError(BaseProblem::Unreachable, server,
                     "нет связи с сервером (" + std::string(detail) + ")");
  }
  for (const StateRow& row : kStateReasons) {
    // Five-letter rows must match exactly; shorter rows are classes matched by prefix. Whole codes
    // come first, so "57P01" hits its own row, while "08006" falls to the "08" class and "25P02"
    // to "25".
    if (row.State.size() == 5 ? sqlstate == row.State : sqlstate.starts_with(row.State)) {
      return BaseError(row.Problem, server, row.Reason);
    }
  }
  // Any SQLSTATE outside the table is shown as it is, next to the detail.
  return BaseError(BaseProblem::Failed, server,
                   "ошибка сервера " + std::string(sqlstate) + " (" + std::string(detail) + ")");
}

}  // namespace mirava::base
