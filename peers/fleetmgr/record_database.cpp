// The SQLite connection of fleetmgr's stores.
#include "peers/fleetmgr/record_database.h"

namespace fleetmgr {

// Owns a store's SQLite connection: opens it, applies the schema and heads each error text with
// the store's name.
RecordDatabase::~RecordDatabase() {
  if (m_db) sqlite3_close(m_db);
}

bool RecordDatabase::Fail(std::string* err) {
  if (err) *err = std::string(m_what) + ": " + (m_db ? sqlite3_errmsg(m_db) : "not open");
  return false;
}

bool RecordDatabase::Exec(const char* sql, std::string* err) {
  char* message = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  if (err) *err = std::string(m_what) + ": " + (message ? message : "error");
  // SQLite allocated the text, so its own free must release it; null is accepted.
  sqlite3_free(message);
  return false;
}

bool RecordDatabase::OpenDatabase(const std::string& path, const char* schema, std::string* err) {
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // The error text lives in the connection, so it is read before the close.
    Fail(err);
    sqlite3_close(m_db);
    m_db = nullptr;
    return false;
  }
  sqlite3_busy_timeout(m_db, 10000);
  return Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", err) && Exec(schema, err);
}

}  // namespace fleetmgr
