// The SQLite record of fleetmgr.
#include "peers/fleetmgr/call_record.h"

#include "peers/fleetmgr/sqlite_statement.h"

namespace fleetmgr {

namespace {

// Keeps calls, status reports, assigned names, refusals and received files in SQLite tables and
// reads them back. Open must have succeeded first, since the other methods work on the one
// connection m_db. Each of those holds m_lock for its whole body, so threads take turns and one
// method's statements are never mixed with another's. Writers bind their values and let SQLite set
// the times, in UTC with milliseconds. Readers append to *out, and after a failure the rows read
// so far stay there.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS calls(id INTEGER PRIMARY KEY, at TEXT NOT NULL, partner TEXT NOT NULL,"
    " object TEXT NOT NULL, method TEXT NOT NULL, arguments TEXT NOT NULL, status INTEGER NOT NULL,"
    " reply TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS status_reports(call_id INTEGER PRIMARY KEY REFERENCES calls(id),"
    " distribution TEXT, identifier TEXT, station TEXT, node TEXT, server TEXT, outcome TEXT,"
    " reserved TEXT, branch TEXT);"
    "CREATE TABLE IF NOT EXISTS names(name TEXT PRIMARY KEY COLLATE NOCASE, node TEXT NOT NULL,"
    " install TEXT NOT NULL, meter_dir TEXT NOT NULL, class_word INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS refusals(partner TEXT NOT NULL, what TEXT NOT NULL, count INTEGER NOT NULL,"
    " first TEXT NOT NULL, last TEXT NOT NULL, PRIMARY KEY(partner, what));"
    "CREATE TABLE IF NOT EXISTS received(id INTEGER PRIMARY KEY, at TEXT NOT NULL, partner TEXT NOT NULL,"
    " path TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL);";

}  // namespace

// The schema runs at each opening. IF NOT EXISTS leaves a table that is already there as it is, so
// a column added to kSchema does not reach an existing database file.
bool CallRecord::Open(const std::string& path, std::string* err) { return OpenDatabase(path, kSchema, err); }

// Writes the calls row and, when statusFields is not null, its status_reports row in one
// transaction, so a report never stands without its call. The id and at of call are not used:
// SQLite assigns both.
bool CallRecord::Add(const RecordedCall& call, const std::vector<std::string>* statusFields, std::string* err) {
  std::lock_guard<std::mutex> lock(m_lock);
  // IMMEDIATE takes the write lock now, so a database held by another writer fails here, before
  // any work. Nothing needs rolling back at this point.
  if (!Exec("BEGIN IMMEDIATE", err)) return false;
  Statement s = Prepare(m_db,
                        "INSERT INTO calls(at, partner, object, method, arguments, status, reply)"
                        " VALUES(strftime('%Y-%m-%d %H:%M:%f', 'now'), ?, ?, ?, ?, ?, ?)");
  // From here on a failure only clears ok, so that it reaches the one ROLLBACK below and the
  // transaction does not stay open.
  bool ok = s != nullptr;
  if (ok) {
    BindText(s.get(), 1, call.partner);
    BindText(s.get(), 2, call.object);
    BindText(s.get(), 3, call.method);
    BindText(s.get(), 4, call.arguments);
    sqlite3_bind_int(s.get(), 5, call.status);
    BindText(s.get(), 6, call.reply);
    ok = sqlite3_step(s.get()) == SQLITE_DONE;
  }
  if (ok && statusFields) {
    Statement r = Prepare(m_db,
                          "INSERT INTO status_reports(call_id, distribution, identifier, station, node, server,"
                          " outcome, reserved, branch) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ok = r != nullptr;
    if (ok) {
      // Must be read after the calls insert and before any other insert on this connection. m_lock
      // keeps the other methods from inserting in between.
      sqlite3_bind_int64(r.get(), 1, sqlite3_last_insert_rowid(m_db));
      // Parameter 1 is the call id, so field i goes to parameter i + 2: field 0 (distribution) to
      // 2, field 7 (branch) to 9. With fewer than eight fields the rest become empty texts; fields
      // after the eighth are not stored.
      for (int i = 0; i < 8; ++i)
        BindText(r.get(), i + 2, i < static_cast<int>(statusFields->size()) ? (*statusFields)[i] : "");
      ok = sqlite3_step(r.get()) == SQLITE_DONE;
    }
  }
  if (!ok) {
    // Comes before the ROLLBACK, because SQLite keeps only the latest error of a connection and
    // the next statement would replace it.
    Fail(err);
    Exec("ROLLBACK", nullptr);
    return false;
  }
  return Exec("COMMIT", err);
}

// One statement both tests and assigns, so no other request can take the name between the two. On
// false *assigned is not set; look at the return value first.
bool CallRecord::AssignName(const AssignedName& name, bool* assigned, std::string* err) {
  std::lock_guard<std::mutex> lock(m_lock);
  // With ST01 held by NODEA, a request for st01 from nodea updates install, meter_dir and
  // class_word and counts as one change, even if the values are the same. One from NODEB fails the
  // WHERE and changes nothing. The name column ignores case by its own collation; node does not,
  // so the comparison has to say NOCASE. The first spelling of name and node stays.
  Statement s = Prepare(m_db,
                        "INSERT INTO names(name, node, install, meter_dir, class_word) VALUES(?, ?, ?, ?, ?)"
                        " ON CONFLICT(name) DO UPDATE SET install = excluded.install, meter_dir = excluded.meter_dir,"
                        " class_word = excluded.class_word WHERE names.node = excluded.node COLLATE NOCASE");
  if (!s) return Fail(err);
  BindText(s.get(), 1, name.name);
  BindText(s.get(), 2, name.node);
  BindText(s.get(), 3, name.install);
  BindText(s.get(), 4, name.meterDir);
  // Bound as 64 bits, because a class word from 0x80000000 up would turn negative as an int.
  sqlite3_bind_int64(s.get(), 5, name.classWord);
  if (sqlite3_step(s.get()) != SQLITE_DONE) return Fail(err);
  // No row changed: another node holds the name.
  *assigned = sqlite3_changes(m_db) > 0;
  return true;
}

// Keeps one row for each pair of partner and what, so repeated refusals raise a count and do not
// add rows. After three equal refusals count is 3, first is the time of the first and last that of
// the third.
bool CallRecord::AddRefusal(const std::string& partner, const std::string& what, std::string* err) {
  std::lock_guard<std::mutex> lock(m_lock);
  Statement s = Prepare(m_db,
                        "INSERT INTO refusals(partner, what, count, first, last)"
                        " VALUES(?, ?, 1, strftime('%Y-%m-%d %H:%M:%f', 'now'), strftime('%Y-%m-%d %H:%M:%f', 'now'))"
                        " ON CONFLICT(partner, what) DO UPDATE SET count = count + 1, last = excluded.last");
  if (!s) return Fail(err);
  BindText(s.get(), 1, partner);
  BindText(s.get(), 2, what);
  return sqlite3_step(s.get()) == SQLITE_DONE || Fail(err);
}

// The order is by partner and then by what, not by time.
bool CallRecord::Refusals(std::vector<RecordedRefusal>* out, std::string* err) {
  std::lock_guard<std::mutex> lock(m_lock);
  Statement s = Prepare(m_db, "SELECT partner, what, count, first, last FROM refusals ORDER BY partner, what");
  if (!s) return Fail(err);
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    RecordedRefusal r;
    // Result columns count from 0 in the order of the SELECT list, while bound parameters count
    // from 1. A change to the list must be followed here.
    r.partner = ColumnText(s.get(), 0);
    r.what = ColumnText(s.get(), 1);
    r.count = sqlite3_column_int64(s.get(), 2);
    r.first = ColumnText(s.get(), 3);
    r.last = ColumnText(s.get(), 4);
    out->push_back(std::move(r));
  }
  // The loop ends on any code but SQLITE_ROW; only SQLITE_DONE means that the list is complete.
  return rc == SQLITE_DONE || Fail(err);
}

bool CallRecord::Calls(const std::string& method, std::vector<RecordedCall>* out, std::string* err) {
  std::lock_guard<std::mutex> lock(m_lock);
  // ?1 stands twice in the statement but is one parameter, so a single bind serves both places.
  Statement s = Prepare(m_db,
                        "SELECT id, at, partner, object, method, arguments, status, reply FROM calls"
                        " WHERE ?1 = '' OR method = ?1 COLLATE NOCASE ORDER BY id");
  if (!s) return Fail(err);
  BindText(s.get(), 1, method);
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    RecordedCall c;
    c.id = sqlite3_column_int64(s.get(), 0);
    c.at = ColumnText(s.get(), 1);
    c.partner = ColumnText(s.get(), 2);
    c.object = ColumnText(s.get(), 3);
    c.method = ColumnText(s.get(), 4);
    c.arguments = ColumnText(s.get(), 5);
    c.status = sqlite3_column_int(s.get(), 6);
    c.reply = ColumnText(s.get(), 7);
    out->push_back(std::move(c));
  }
  return rc == SQLITE_DONE || Fail(err);
}

bool CallRecord::Names(std::vector<AssignedName>* out, std::string* err) {
  std::lock_guard<std::mutex> lock(m_lock);
  Statement s = Prepare(m_db, "SELECT name, node, install, meter_dir, class_word FROM names ORDER BY name");
  if (!s) return Fail(err);
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    AssignedName n;
    n.name = ColumnText(s.get(), 0);
    n.node = ColumnText(s.get(), 1);
    n.install = ColumnText(s.get(), 2);
    n.meterDir = ColumnText(s.get(), 3);
    // Reverses the 64-bit bind in AssignName; the values stored there fit 32 bits, so the cast
    // loses nothing.
    n.classWord = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 4));
    out->push_back(std::move(n));
  }
  return rc == SQLITE_DONE || Fail(err);
}

bool CallRecord::AddReceived(const ReceivedFileRecord& file, std::string* err) {
  std::lock_guard<std::mutex> lock(m_lock);
  Statement s = Prepare(m_db,
                        "INSERT INTO received(at, partner, path, size, sha256)"
                        " VALUES(strftime('%Y-%m-%d %H:%M:%f', 'now'), ?, ?, ?, ?)");
  if (!s) return Fail(err);
  BindText(s.get(), 1, file.partner);
  BindText(s.get(), 2, file.path);
  // SQLite integers are signed 64-bit; Received casts the value back to unsigned.
  sqlite3_bind_int64(s.get(), 3, static_cast<sqlite3_int64>(file.size));
  BindText(s.get(), 4, file.sha256);
  return sqlite3_step(s.get()) == SQLITE_DONE || Fail(err);
}

bool CallRecord::Received(std::vector<ReceivedFileRecord>* out, std::string* err) {
  std::lock_guard<std::mutex> lock(m_lock);
  Statement s = Prepare(m_db, "SELECT at, partner, path, size, sha256 FROM received ORDER BY id");
  if (!s) return Fail(err);
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    ReceivedFileRecord f;
    f.at = ColumnText(s.get(), 0);
    f.partner = ColumnText(s.get(), 1);
    f.path = ColumnText(s.get(), 2);
    f.size = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 3));
    f.sha256 = ColumnText(s.get(), 4);
    out->push_back(std::move(f));
  }
  return rc == SQLITE_DONE || Fail(err);
}

}  // namespace fleetmgr
