// registry.db: the connection of the process, the schema and the statements of a session.
#include "platform/posix/registry_db.h"

#include <unistd.h>

#include <unordered_map>

#include "platform/station.h"

namespace win::detail {

namespace {

// Keys carry their parent and both spellings of their name: folded for lookup (unique per
// parent), given for enumeration. AUTOINCREMENT keeps the id of a deleted key from coming back,
// so an open handle to it reports ERROR_KEY_DELETED instead of reaching a stranger.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS reg_key("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " folded TEXT NOT NULL, UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS reg_value("
    " key INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL, type INTEGER NOT NULL,"
    " data BLOB NOT NULL, PRIMARY KEY(key, folded)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO reg_key(id, parent, name, folded) VALUES"
    " (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'), (2, 0, 'HKEY_USERS', 'HKEY_USERS');";

// How long SQLite keeps trying for a lock held by another connection before the statement fails,
// in milliseconds.
constexpr int kBusyTimeoutMs = 30000;

// The one connection of the process. A RegSession holds lock for its whole life, and that guards
// the other members; path and pid tell which database and which process the connection was opened
// for.
struct Connection {
  std::mutex lock;
  sqlite3* db = nullptr;
  std::string path;
  pid_t pid = 0;
  // Keyed by the address of the SQL text, not by its content, so the text has to have static
  // storage, as a literal has.
  std::unordered_map<const char*, sqlite3_stmt*> statements;

  void Close() {
    // Statements go first, because sqlite3_close refuses a connection that still has unfinalized
    // ones.
    for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
    statements.clear();
    if (db) sqlite3_close(db);
    db = nullptr;
  }
  ~Connection() {
    // In a forked child this object is a copy of the parent's, and the connection must not be
    // closed from there.
    if (pid == ::getpid()) Close();
  }
};

Connection& TheConnection() {
  static Connection connection;
  return connection;
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Opens the registry of the current station; the caller holds the connection's lock.
LONG OpenDatabase(Connection& c) {
  // The path is worked out again for each session, so after a change of station the next session
  // closes the old database and opens the new one.
  std::string root = StationRoot();
  if (root.empty()) return ERROR_CANTOPEN;
  std::string path = root + "/registry.db";
  if (c.db && c.path == path && c.pid == ::getpid()) return ERROR_SUCCESS;
  if (c.pid == ::getpid()) {
    c.Close();
  } else {
    // A connection inherited through fork belongs to the parent: leave it untouched.
    c.db = nullptr;
    c.statements.clear();
  }
  c.pid = ::getpid();
  c.path = path;
  // SQLite's own mutex can be left out because the connection's lock lets in one thread at a time.
  // A failed open may still yield a handle, which Close releases.
  if (sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    c.Close();
    return ERROR_CANTOPEN;
  }
  sqlite3_busy_timeout(c.db, kBusyTimeoutMs);
  // WAL lets readers go on while one process writes; the schema is made under the write lock.
  if (!Exec(c.db, "PRAGMA journal_mode=WAL;") || !Exec(c.db, "PRAGMA synchronous=NORMAL;") ||
      !Exec(c.db, "BEGIN IMMEDIATE;")) {
    c.Close();
    return ERROR_CANTOPEN;
  }
  // Runs at each new open; tables and roots that exist are left as they are. After a failure the
  // connection is closed, so the next session tries again from the start.
  if (!Exec(c.db, kSchema) || !Exec(c.db, "COMMIT;")) {
    Exec(c.db, "ROLLBACK;");
    c.Close();
    return ERROR_CANTOPEN;
  }
  return ERROR_SUCCESS;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so callers can pass a temporary such as the result
// of FoldRegistryName. An empty string is bound as empty text, not as NULL, which the NOT NULL
// columns would reject.
void BindText(sqlite3_stmt* st, int index, const std::string& text) {
  sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Reads by length, so NULs inside value data survive. SQLite gives a null pointer for an empty
// blob, which becomes an empty string here.
std::string ColumnText(sqlite3_stmt* st, int column) {
  const void* p = sqlite3_column_blob(st, column);
  int n = sqlite3_column_bytes(st, column);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// The row must have the columns name, type and data in this order, as the queries of GetValue,
// ValueAt and Values do.
RegValue ValueFromRow(sqlite3_stmt* st) {
  return {ColumnText(st, 0), static_cast<DWORD>(sqlite3_column_int64(st, 1)), ColumnText(st, 2)};
}

// Resets a cached statement when the step that used it is done.
struct StatementUse {
  sqlite3_stmt* st;
  ~StatementUse() {
    if (st) {
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
  }
};

}  // namespace

std::string DwordBytes(DWORD value) {
  std::string bytes(4, '\0');
  // The lowest byte comes first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

DWORD DwordFromBytes(const std::string& bytes) {
  DWORD value = 0;
  // Goes from the highest byte down, shifting the earlier ones up. The cast to unsigned char keeps
  // a byte such as 0xFF from being sign-extended over the bits already gathered.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

bool SplitKeyPath(const std::string& path, std::vector<std::string>* parts) {
  parts->clear();
  if (!path.empty() && path[0] == '\\') return false;
  std::string cur;
  for (char c : path) {
    if (c == '\\') {
      if (!cur.empty()) parts->push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts->push_back(cur);
  return true;
}

// The lock is taken before anything touches the connection and is kept even when opening fails. It
// is not recursive, so a thread must not open a second session while its first is alive. A
// constructor has no return value, so callers find a failure in status().
RegSession::RegSession(bool write) : m_lock(TheConnection().lock), m_write(write) {
  Connection& c = TheConnection();
  m_status = OpenDatabase(c);
  if (m_status != ERROR_SUCCESS) return;
  m_db = c.db;
  if (!Exec(m_db, write ? "BEGIN IMMEDIATE;" : "BEGIN;")) {
    m_status = write ? ERROR_CANTWRITE : ERROR_CANTREAD;
    return;
  }
  m_open = true;
}

RegSession::~RegSession() {
  // m_lock is released after this body, so no other thread can use the connection before the
  // rollback is done.
  if (m_open) Exec(m_db, "ROLLBACK;");
}

LONG RegSession::Commit() {
  if (m_status != ERROR_SUCCESS) return m_status;
  if (!m_open) return ERROR_SUCCESS;
  // A failed commit leaves m_open set, so the destructor still rolls back.
  if (!Exec(m_db, "COMMIT;")) return Failed(sqlite3_errcode(m_db));
  m_open = false;
  return ERROR_SUCCESS;
}

// The code stays in m_status, so a later Commit returns it instead of storing half of the work. A
// full disk keeps its own code; for other errors the kind of session decides.
LONG RegSession::Failed(int rc) {
  if (rc == SQLITE_FULL) m_status = ERROR_DISK_FULL;
  else m_status = m_write ? ERROR_CANTWRITE : ERROR_CANTREAD;
  return m_status;
}

// Compiles a text once per connection and then returns the same statement again. The cache owns
// it, so callers reset it through StatementUse and do not finalize it.
sqlite3_stmt* RegSession::Prepare(const char* sql) {
  auto& cache = TheConnection().statements;
  auto it = cache.find(sql);
  if (it != cache.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) {
    Failed(SQLITE_ERROR);
    return nullptr;
  }
  cache[sql] = st;
  return st;
}

bool RegSession::KeyExists(KeyId id) {
  sqlite3_stmt* st = Prepare("SELECT 1 FROM reg_key WHERE id = ?1");
  if (!st) return false;
  StatementUse use{st};
  sqlite3_bind_int64(st, 1, id);
  return sqlite3_step(st) == SQLITE_ROW;
}

// Looks up one part at a time by its folded name under the key reached so far. *id and *created
// are written on success alone. With no parts the result is start itself, without a check that it
// exists.
LONG RegSession::Walk(KeyId start, const std::vector<std::string>& parts, bool create, KeyId* id, bool* created) {
  if (m_status != ERROR_SUCCESS) return m_status;
  KeyId cur = start;
  bool made = false;
  for (const std::string& part : parts) {
    std::string folded = FoldRegistryName(part);
    sqlite3_stmt* find = Prepare("SELECT id FROM reg_key WHERE parent = ?1 AND folded = ?2");
    if (!find) return m_status;
    KeyId next = 0;
    {
      // The inner block resets the lookup before the insert runs and before the next part binds
      // the same cached statement again.
      StatementUse use{find};
      sqlite3_bind_int64(find, 1, cur);
      BindText(find, 2, folded);
      int rc = sqlite3_step(find);
      if (rc == SQLITE_ROW) next = sqlite3_column_int64(find, 0);
      else if (rc != SQLITE_DONE) return Failed(rc);
    }
    made = false;
    // Stored ids start at 1, so 0 can stand for a part that was not found.
    if (next == 0) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      sqlite3_stmt* add = Prepare("INSERT INTO reg_key(parent, name, folded) VALUES(?1, ?2, ?3)");
      if (!add) return m_status;
      StatementUse use{add};
      sqlite3_bind_int64(add, 1, cur);
      BindText(add, 2, part);
      BindText(add, 3, folded);
      int rc = sqlite3_step(add);
      if (rc != SQLITE_DONE) return Failed(rc);
      next = sqlite3_last_insert_rowid(m_db);
      made = true;
    }
    cur = next;
  }
  *id = cur;
  if (created) *created = made;
  return ERROR_SUCCESS;
}

LONG RegSession::HasSubKeys(KeyId id, bool* has) {
  sqlite3_stmt* st = Prepare("SELECT 1 FROM reg_key WHERE parent = ?1 LIMIT 1");
  if (!st) return m_status;
  StatementUse use{st};
  sqlite3_bind_int64(st, 1, id);
  int rc = sqlite3_step(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Failed(rc);
  *has = rc == SQLITE_ROW;
  return ERROR_SUCCESS;
}

// Values are deleted before keys, because both statements work out the tree from reg_key: with the
// keys gone, the values below them could no longer be found.
LONG RegSession::DeleteTree(KeyId id) {
  static const char* const kValues =
      "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM reg_key k JOIN tree ON k.parent = tree.id)"
      " DELETE FROM reg_value WHERE key IN tree";
  static const char* const kKeys =
      "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM reg_key k JOIN tree ON k.parent = tree.id)"
      " DELETE FROM reg_key WHERE id IN tree";
  for (const char* sql : {kValues, kKeys}) {
    sqlite3_stmt* st = Prepare(sql);
    if (!st) return m_status;
    StatementUse use{st};
    sqlite3_bind_int64(st, 1, id);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) return Failed(rc);
  }
  return ERROR_SUCCESS;
}

LONG RegSession::KeyName(KeyId id, std::string* name, KeyId* parent) {
  sqlite3_stmt* st = Prepare("SELECT name, parent FROM reg_key WHERE id = ?1");
  if (!st) return m_status;
  StatementUse use{st};
  sqlite3_bind_int64(st, 1, id);
  LONG rc = StepOne(st, ERROR_KEY_DELETED);
  if (rc != ERROR_SUCCESS) return rc;
  *name = ColumnText(st, 0);
  *parent = sqlite3_column_int64(st, 1);
  return ERROR_SUCCESS;
}

// After ERROR_SUCCESS the statement still stands on its row, so the caller has to read the columns
// before its StatementUse resets it.
LONG RegSession::StepOne(sqlite3_stmt* st, LONG absent) {
  int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return absent;
  if (rc != SQLITE_ROW) return Failed(rc);
  return ERROR_SUCCESS;
}

LONG RegSession::GetValue(KeyId key, const std::string& name, RegValue* out) {
  sqlite3_stmt* st = Prepare("SELECT name, type, data FROM reg_value WHERE key = ?1 AND folded = ?2");
  if (!st) return m_status;
  StatementUse use{st};
  sqlite3_bind_int64(st, 1, key);
  BindText(st, 2, FoldRegistryName(name));
  LONG rc = StepOne(st, ERROR_FILE_NOT_FOUND);
  if (rc == ERROR_SUCCESS) *out = ValueFromRow(st);
  return rc;
}

LONG RegSession::SetValue(KeyId key, const std::string& name, DWORD type, const std::string& data) {
  // An existing value keeps the spelling it was created with, as on Windows.
  sqlite3_stmt* st = Prepare(
      "INSERT INTO reg_value(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
      " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
  if (!st) return m_status;
  StatementUse use{st};
  sqlite3_bind_int64(st, 1, key);
  BindText(st, 2, name);
  BindText(st, 3, FoldRegistryName(name));
  sqlite3_bind_int64(st, 4, type);
  sqlite3_bind_blob(st, 5, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  if (rc != SQLITE_DONE) return Failed(rc);
  return ERROR_SUCCESS;
}

LONG RegSession::DeleteValue(KeyId key, const std::string& name) {
  sqlite3_stmt* st = Prepare("DELETE FROM reg_value WHERE key = ?1 AND folded = ?2");
  if (!st) return m_status;
  StatementUse use{st};
  sqlite3_bind_int64(st, 1, key);
  BindText(st, 2, FoldRegistryName(name));
  int rc = sqlite3_step(st);
  if (rc != SQLITE_DONE) return Failed(rc);
  // A DELETE that matches no row also ends in SQLITE_DONE, so the number of changed rows tells
  // whether the value was there.
  return sqlite3_changes(m_db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// The index counts from 0: with keys A, B and C, index 1 gives B and index 3 gives
// ERROR_NO_MORE_ITEMS.
LONG RegSession::SubKeyAt(KeyId key, DWORD index, std::string* name) {
  sqlite3_stmt* st = Prepare("SELECT name FROM reg_key WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2");
  if (!st) return m_status;
  StatementUse use{st};
  sqlite3_bind_int64(st, 1, key);
  sqlite3_bind_int64(st, 2, index);
  LONG rc = StepOne(st, ERROR_NO_MORE_ITEMS);
  if (rc == ERROR_SUCCESS) *name = ColumnText(st, 0);
  return rc;
}

LONG RegSession::ValueAt(KeyId key, DWORD index, RegValue* out) {
  sqlite3_stmt* st =
      Prepare("SELECT name, type, data FROM reg_value WHERE key = ?1 ORDER BY folded LIMIT 1 OFFSET ?2");
  if (!st) return m_status;
  StatementUse use{st};
  sqlite3_bind_int64(st, 1, key);
  sqlite3_bind_int64(st, 2, index);
  LONG rc = StepOne(st, ERROR_NO_MORE_ITEMS);
  if (rc == ERROR_SUCCESS) *out = ValueFromRow(st);
  return rc;
}

// Rows read before an error stay in *out, so the list is complete only with ERROR_SUCCESS.
LONG RegSession::SubKeys(KeyId key, std::vector<std::pair<std::string, KeyId>>* out) {
  out->clear();
  sqlite3_stmt* st = Prepare("SELECT name, id FROM reg_key WHERE parent = ?1 ORDER BY folded");
  if (!st) return m_status;
  StatementUse use{st};
  sqlite3_bind_int64(st, 1, key);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) out->emplace_back(ColumnText(st, 0), sqlite3_column_int64(st, 1));
  if (rc != SQLITE_DONE) return Failed(rc);
  return ERROR_SUCCESS;
}

LONG RegSession::Values(KeyId key, std::vector<RegValue>* out) {
  out->clear();
  sqlite3_stmt* st = Prepare("SELECT name, type, data FROM reg_value WHERE key = ?1 ORDER BY folded");
  if (!st) return m_status;
  StatementUse use{st};
  sqlite3_bind_int64(st, 1, key);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) out->push_back(ValueFromRow(st));
  if (rc != SQLITE_DONE) return Failed(rc);
  return ERROR_SUCCESS;
}

}  // namespace win::detail
