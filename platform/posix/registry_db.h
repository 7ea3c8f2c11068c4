// Private to the POSIX family: registry.db, its schema and one transaction over it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace win::detail {

using KeyId = std::int64_t;

// The two stored roots; HKEY_CLASSES_ROOT and HKEY_CURRENT_USER are paths below them.
constexpr KeyId kMachineRoot = 1;
constexpr KeyId kUsersRoot = 2;

// Where a predefined key or a root name of a REGEDIT4 file starts: a stored root and the path
// below it.
struct RegBase {
  KeyId root = 0;
  std::vector<std::string> prefix;
};

// HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_USERS (and HKLM, HKCR, HKCU,
// HKU) without case; false for any other name.
bool RegBaseFromName(const std::string& rootName, RegBase* base);
// The base of a predefined handle; false for other handles.
bool RegBaseFromHandle(HKEY key, RegBase* base);

// Splits a sub-key path at '\'; false for a path that starts with '\' (ERROR_BAD_PATHNAME).
bool SplitKeyPath(const std::string& path, std::vector<std::string>* parts);

// REG_DWORD data: four bytes, little-endian. DwordFromBytes needs four bytes.
std::string DwordBytes(DWORD value);
DWORD DwordFromBytes(const std::string& bytes);

struct RegValue {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

// One transaction on the station's registry. The process keeps one connection, and a session
// holds it for its whole life, so a session is the unit of atomicity for other threads too.
// Write sessions take the database's write lock at once (BEGIN IMMEDIATE) and wait for other
// processes up to the busy timeout. A session that is not committed rolls back.
class RegSession {
 public:
  explicit RegSession(bool write);
  ~RegSession();
  RegSession(const RegSession&) = delete;
  RegSession& operator=(const RegSession&) = delete;

  // ERROR_SUCCESS when the session is usable, else the code every call would return.
  LONG status() const { return m_status; }
  LONG Commit();

  bool KeyExists(KeyId id);
  // Follows parts from start; ERROR_FILE_NOT_FOUND when one is missing and create is false.
  // *created says whether the last key was made by this call.
  LONG Walk(KeyId start, const std::vector<std::string>& parts, bool create, KeyId* id, bool* created);
  LONG HasSubKeys(KeyId id, bool* has);
  // Removes the key, its values and its whole tree.
  LONG DeleteTree(KeyId id);
  // The stored name and the parent of a key.
  LONG KeyName(KeyId id, std::string* name, KeyId* parent);

  LONG GetValue(KeyId key, const std::string& name, RegValue* out);
  LONG SetValue(KeyId key, const std::string& name, DWORD type, const std::string& data);
  LONG DeleteValue(KeyId key, const std::string& name);

  // Sorted by folded name; ERROR_NO_MORE_ITEMS past the end.
  LONG SubKeyAt(KeyId key, DWORD index, std::string* name);
  LONG ValueAt(KeyId key, DWORD index, RegValue* out);
  LONG SubKeys(KeyId key, std::vector<std::pair<std::string, KeyId>>* out);
  LONG Values(KeyId key, std::vector<RegValue>* out);

 private:
  sqlite3_stmt* Prepare(const char* sql);
  // Steps a statement that gives at most one row: ERROR_SUCCESS on a row, absent without one.
  LONG StepOne(sqlite3_stmt* st, LONG absent);
  LONG Failed(int rc);

  std::unique_lock<std::mutex> m_lock;
  sqlite3* m_db = nullptr;
  LONG m_status = ERROR_SUCCESS;
  bool m_write = false;
  bool m_open = false;  // a transaction is open
};

}  // namespace win::detail
