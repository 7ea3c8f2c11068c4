// RecordDatabase: the one SQLite connection of a fleetmgr store (the call record, the inventory
// store) on the root's database file: opened in WAL mode with a busy timeout, so another fleetmgr
// (status, inventory) may read while serve writes.
#pragma once

#include <sqlite3.h>

#include <mutex>
#include <string>

namespace fleetmgr {

class RecordDatabase {
 protected:
  // what: the store's name in error texts ("record", "inventory store").
  explicit RecordDatabase(const char* what) : m_what(what) {}
  ~RecordDatabase();
  RecordDatabase(const RecordDatabase&) = delete;
  RecordDatabase& operator=(const RecordDatabase&) = delete;

  // Opens (creating) the database file and the store's tables; false with *err.
  bool OpenDatabase(const std::string& path, const char* schema, std::string* err);
  bool Exec(const char* sql, std::string* err);
  // Sets *err to the connection's last error; always false.
  bool Fail(std::string* err);

  std::mutex m_lock;  // one connection, used by the connection threads in turn
  sqlite3* m_db = nullptr;

 private:
  const char* m_what;
};

}  // namespace fleetmgr
