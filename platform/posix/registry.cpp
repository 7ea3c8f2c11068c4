// The registry calls: handles of the process over sessions of registry.db.
#include "platform/registry.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/faults.h"
#include "platform/posix/registry_db.h"
#include "platform/station.h"
#include "platform/sysinfo.h"

namespace win {

using detail::KeyId;
using detail::RegBase;
using detail::RegSession;
using detail::RegValue;

namespace {

// An opened key: the stored key, the access asked for, and the path it was opened by (for the
// fault table).
struct OpenKey {
  KeyId id = 0;
  REGSAM sam = 0;
  std::string path;
};

// Guards g_handles and g_nextHandle. OpenOrCreate and ResolveHandle take it while their session
// holds the connection's lock, so a session must not be opened with this lock held: two threads
// could then deadlock.
std::mutex g_handleLock;
std::unordered_map<std::uintptr_t, OpenKey> g_handles;
// Handle numbers are never reused in a process, so a stale handle cannot reach another key.
std::uintptr_t g_nextHandle = 0x1000;

const char* PredefinedName(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_USERS) return "HKEY_USERS";
  return nullptr;
}

// Numbers go up in steps of four, so 0x1000 is followed by 0x1004. OpenOrCreate calls this after
// its commit, so a handle never names a key that was rolled back.
HKEY NewHandle(KeyId id, REGSAM sam, std::string path) {
  std::lock_guard<std::mutex> lock(g_handleLock);
  std::uintptr_t number = g_nextHandle;
  g_nextHandle += 4;
  g_handles[number] = OpenKey{id, sam, std::move(path)};
  return reinterpret_cast<HKEY>(number);
}

// Copies the entry out instead of giving a pointer to it, because another thread may close the
// handle, and so erase the entry, once the lock is released.
bool LookUpHandle(HKEY key, OpenKey* out) {
  std::lock_guard<std::mutex> lock(g_handleLock);
  auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == g_handles.end()) return false;
  *out = it->second;
  return true;
}

bool IsNt() {
  const StationConfig* st = Station();
  return !st || st->family == Family::NT;
}

// Windows 95 has no security on keys; NT checks the access the handle was opened with.
bool Allowed(REGSAM have, REGSAM need) { return !IsNt() || (have & need) == need; }

// The key a handle stands for inside a session. Predefined keys have all access; their path is
// made when create is set (HKEY_CLASSES_ROOT and HKEY_CURRENT_USER lie below the stored roots).
struct Target {
  KeyId id = 0;
  REGSAM sam = 0;
  std::string path;
  bool predefined = false;
};

// Turns a handle into a key id inside the session's transaction. A predefined handle is walked
// from its stored root on each call; the key of an opened one is checked again, since it may have
// been deleted meanwhile. With create false, a missing predefined path gives ERROR_FILE_NOT_FOUND
// with t->predefined set and t->id still 0, which ReadTarget and RegQueryInfoKey rely on.
LONG ResolveHandle(RegSession& s, HKEY key, bool create, Target* t) {
  if (s.status() != ERROR_SUCCESS) return s.status();
  RegBase base;
  if (detail::RegBaseFromHandle(key, &base)) {
    t->predefined = true;
    t->sam = KEY_ALL_ACCESS;
    t->path = PredefinedName(key);
    return s.Walk(base.root, base.prefix, create, &t->id, nullptr);
  }
  OpenKey open;
  if (!LookUpHandle(key, &open)) return ERROR_INVALID_HANDLE;
  t->id = open.id;
  t->sam = open.sam;
  t->path = open.path;
  // KeyExists is also false when its statement could not be prepared, so the session status is
  // asked before the key is reported as deleted.
  if (s.KeyExists(open.id)) return ERROR_SUCCESS;
  if (s.status() != ERROR_SUCCESS) return s.status();
  return ERROR_KEY_DELETED;
}

std::string Join(const std::string& path, const std::string& sub) { return sub.empty() ? path : path + "\\" + sub; }

// The fault table speaks in last errors; the registry calls return their codes.
bool FaultFires(const char* operation, const std::string& path, LONG* code) {
  if (!faults::Fires(operation, path)) return false;
  *code = static_cast<LONG>(GetLastError());
  return true;
}

// Splits the path, resolves the handle, walks, commits and then hands out a handle. A return
// before the commit lets the session's destructor undo the keys made so far, and *result stays
// null. An empty subKey gives another handle to the same key.
LONG OpenOrCreate(HKEY key, const std::string& subKey, REGSAM sam, bool create, HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::string> parts;
  if (!detail::SplitKeyPath(subKey, &parts)) return ERROR_BAD_PATHNAME;
  RegSession s(create);
  Target t;
  LONG rc = ResolveHandle(s, key, create, &t);
  if (rc != ERROR_SUCCESS) return rc;
  std::string path = Join(t.path, subKey);
  if (FaultFires(create ? "RegCreateKeyEx" : "RegOpenKeyEx", path, &rc)) return rc;
  KeyId id = 0;
  bool created = false;
  rc = s.Walk(t.id, parts, create, &id, &created);
  if (rc != ERROR_SUCCESS) return rc;
  // The flag speaks for the last part alone, yet that covers the whole path: a key just made has
  // no sub-keys, so the parts after it are made too. The check follows the walk because a create
  // call that finds its key existing needs no KEY_CREATE_SUB_KEY.
  if (created && !Allowed(t.sam, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  rc = s.Commit();
  if (rc != ERROR_SUCCESS) return rc;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(id, sam, path);
  return ERROR_SUCCESS;
}

// Resolves a handle for reading with the access needed; a predefined key whose path is not made
// yet reads as empty (notFound is returned).
LONG ReadTarget(RegSession& s, HKEY key, REGSAM need, LONG notFound, Target* t) {
  LONG rc = ResolveHandle(s, key, false, t);
  // The caller picks the code that means empty to it: ERROR_NO_MORE_ITEMS for enumeration, for
  // example, or ERROR_SUCCESS for RegQueryInfoKey, which then has to look at t->id.
  if (rc == ERROR_FILE_NOT_FOUND && t->predefined) return notFound;
  if (rc != ERROR_SUCCESS) return rc;
  return Allowed(t->sam, need) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG QueryValue(HKEY key, const std::string& name, RegValue* value) {
  RegSession s(false);
  Target t;
  LONG rc = ReadTarget(s, key, KEY_QUERY_VALUE, ERROR_FILE_NOT_FOUND, &t);
  if (rc != ERROR_SUCCESS) return rc;
  return s.GetValue(t.id, name, value);
}

}  // namespace

namespace detail {

// HKCR becomes the machine root with the path SOFTWARE\Classes, HKCU the users root with the hive
// name of the current account. The prefix is cleared first, so that a base used before carries
// nothing over.
bool RegBaseFromName(const std::string& rootName, RegBase* base) {
  std::string n = FoldRegistryName(rootName);
  base->prefix.clear();
  if (n == "HKEY_LOCAL_MACHINE" || n == "HKLM") {
    base->root = kMachineRoot;
  } else if (n == "HKEY_USERS" || n == "HKU") {
    base->root = kUsersRoot;
  } else if (n == "HKEY_CLASSES_ROOT" || n == "HKCR") {
    base->root = kMachineRoot;
    base->prefix = {"SOFTWARE", "Classes"};
  } else if (n == "HKEY_CURRENT_USER" || n == "HKCU") {
    std::string account;
    if (!GetUserName(&account)) return false;
    base->root = kUsersRoot;
    base->prefix = {UserHiveName(account)};
  } else {
    return false;
  }
  return true;
}

bool RegBaseFromHandle(HKEY key, RegBase* base) {
  const char* name = PredefinedName(key);
  return name && RegBaseFromName(name, base);
}

}  // namespace detail

// Folds ASCII letters alone; other bytes, such as those of accented letters in UTF-8, stay as they
// are. The result is stored in the folded columns and compared with them, so a different folding
// could make existing rows unreachable.
std::string FoldRegistryName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

LONG RegOpenKeyEx(HKEY key, const std::string& subKey, DWORD options, REGSAM sam, HKEY* result) {
  (void)options;
  return OpenOrCreate(key, subKey, sam, false, result, nullptr);
}

LONG RegOpenKey(HKEY key, const std::string& subKey, HKEY* result) {
  return RegOpenKeyEx(key, subKey, 0, KEY_ALL_ACCESS, result);
}

LONG RegCreateKeyEx(HKEY key, const std::string& subKey, DWORD reserved, const std::string& className,
                    DWORD options, REGSAM sam, const void* security, HKEY* result, DWORD* disposition) {
  (void)reserved, (void)className, (void)options, (void)security;
  return OpenOrCreate(key, subKey, sam, true, result, disposition);
}

LONG RegCreateKey(HKEY key, const std::string& subKey, HKEY* result) {
  return RegCreateKeyEx(key, subKey, 0, "", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

// Drops the table entry and leaves the stored key alone. Predefined handles have no entry and
// close without effect; closing an opened handle a second time gives ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY key) {
  if (PredefinedName(key)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(g_handleLock);
  return g_handles.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// With data null the call just reports the size. A buffer that is too small gets nothing copied: a
// value of 6 bytes and *size of 4 give ERROR_MORE_DATA, with *size set to 6 and *type filled in.
// The value may change before the caller tries again, as each call has its own session.
LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  (void)reserved;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  RegValue value;
  LONG rc = QueryValue(key, name, &value);
  if (rc != ERROR_SUCCESS) return rc;
  if (type) *type = value.type;
  DWORD needed = static_cast<DWORD>(value.data.size());
  if (!size) return ERROR_SUCCESS;
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data && needed) std::memcpy(data, value.data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* type, std::string* data) {
  RegValue value;
  LONG rc = QueryValue(key, name, &value);
  if (rc != ERROR_SUCCESS) return rc;
  if (type) *type = value.type;
  if (data) *data = std::move(value.data);
  return ERROR_SUCCESS;
}

// The missing path of a predefined key is made in the same transaction as the value, so a refusal
// or a failed write leaves neither behind.
LONG RegSetValueEx(HKEY key, const std::string& name, DWORD type, const std::string& data) {
  RegSession s(true);
  Target t;
  LONG rc = ResolveHandle(s, key, true, &t);
  if (rc != ERROR_SUCCESS) return rc;
  if (!Allowed(t.sam, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (FaultFires("RegSetValueEx", t.path, &rc)) return rc;
  rc = s.SetValue(t.id, name, type, data);
  return rc == ERROR_SUCCESS ? s.Commit() : rc;
}

LONG RegSetValueEx(HKEY key, const std::string& name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  (void)reserved;
  if (!data && size) return ERROR_INVALID_PARAMETER;
  std::string bytes = data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  return RegSetValueEx(key, name, type, bytes);
}

LONG RegDeleteValue(HKEY key, const std::string& name) {
  RegSession s(true);
  Target t;
  LONG rc = ResolveHandle(s, key, false, &t);
  if (rc != ERROR_SUCCESS) return rc;
  if (!Allowed(t.sam, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (FaultFires("RegDeleteValue", t.path, &rc)) return rc;
  rc = s.DeleteValue(t.id, name);
  return rc == ERROR_SUCCESS ? s.Commit() : rc;
}

// An empty subKey deletes the handle's own key. The entry stays in g_handles, and calls that
// resolve the handle then return ERROR_KEY_DELETED until it is closed.
LONG RegDeleteKey(HKEY key, const std::string& subKey) {
  std::vector<std::string> parts;
  if (!detail::SplitKeyPath(subKey, &parts)) return ERROR_BAD_PATHNAME;
  RegSession s(true);
  Target t;
  LONG rc = ResolveHandle(s, key, false, &t);
  if (rc != ERROR_SUCCESS) return rc;
  // HKEY_CLASSES_ROOT and HKEY_CURRENT_USER resolve to keys below the stored roots, so the
  // comparison of ids further down would not stop them.
  if (t.predefined && parts.empty()) return ERROR_ACCESS_DENIED;
  if (FaultFires("RegDeleteKey", Join(t.path, subKey), &rc)) return rc;
  KeyId id = 0;
  rc = s.Walk(t.id, parts, false, &id, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // Opening HKEY_LOCAL_MACHINE with an empty sub-key gives an ordinary handle to key 1, which the
  // predefined flag does not cover; the id catches it.
  if (id == detail::kMachineRoot || id == detail::kUsersRoot) return ERROR_ACCESS_DENIED;
  // NT refuses to delete a key that has sub-keys, while the Windows 95 family goes on and removes
  // the whole tree.
  if (IsNt()) {
    bool hasSubKeys = false;
    rc = s.HasSubKeys(id, &hasSubKeys);
    if (rc != ERROR_SUCCESS) return rc;
    if (hasSubKeys) return ERROR_ACCESS_DENIED;
  }
  rc = s.DeleteTree(id);
  return rc == ERROR_SUCCESS ? s.Commit() : rc;
}

// The index is a position in the folded order at the time of this call. When a caller deletes item
// 0, the former item 1 answers to index 0, so counting upwards while deleting skips keys; going
// down from the highest index does not.
LONG RegEnumKeyEx(HKEY key, DWORD index, std::string* name) {
  RegSession s(false);
  Target t;
  LONG rc = ReadTarget(s, key, KEY_ENUMERATE_SUB_KEYS, ERROR_NO_MORE_ITEMS, &t);
  if (rc != ERROR_SUCCESS) return rc;
  return s.SubKeyAt(t.id, index, name);
}

LONG RegEnumValue(HKEY key, DWORD index, std::string* name, DWORD* type, std::string* data) {
  RegSession s(false);
  Target t;
  LONG rc = ReadTarget(s, key, KEY_QUERY_VALUE, ERROR_NO_MORE_ITEMS, &t);
  if (rc != ERROR_SUCCESS) return rc;
  RegValue value;
  rc = s.ValueAt(t.id, index, &value);
  if (rc != ERROR_SUCCESS) return rc;
  if (name) *name = std::move(value.name);
  if (type) *type = value.type;
  if (data) *data = std::move(value.data);
  return ERROR_SUCCESS;
}

// Both lists are read in one session, so the counts and lengths describe the same state. Lengths
// are in bytes: names without a terminator, data with the NULs stored in it.
LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen) {
  RegSession s(false);
  Target t;
  LONG rc = ReadTarget(s, key, KEY_QUERY_VALUE, ERROR_SUCCESS, &t);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::pair<std::string, KeyId>> keys;
  std::vector<RegValue> vals;
  // A predefined key whose path is not made yet has nothing in it.
  if (t.id != 0) {
    if ((rc = s.SubKeys(t.id, &keys)) != ERROR_SUCCESS || (rc = s.Values(t.id, &vals)) != ERROR_SUCCESS) return rc;
  }
  DWORD longestKey = 0, longestName = 0, longestData = 0;
  for (const auto& [name, id] : keys) longestKey = std::max(longestKey, static_cast<DWORD>(name.size()));
  for (const RegValue& v : vals) {
    longestName = std::max(longestName, static_cast<DWORD>(v.name.size()));
    longestData = std::max(longestData, static_cast<DWORD>(v.data.size()));
  }
  if (subKeys) *subKeys = static_cast<DWORD>(keys.size());
  if (maxSubKeyLen) *maxSubKeyLen = longestKey;
  if (values) *values = static_cast<DWORD>(vals.size());
  if (maxValueNameLen) *maxValueNameLen = longestName;
  if (maxValueLen) *maxValueLen = longestData;
  return ERROR_SUCCESS;
}

// The terminating NUL belongs to the stored data, so abc takes four bytes. It is built with an
// explicit length, because a plain literal would end at the NUL and add nothing.
LONG RegSetString(HKEY key, const std::string& name, const std::string& value, DWORD type) {
  return RegSetValueEx(key, name, type, value + std::string(1, '\0'));
}

LONG RegSetDword(HKEY key, const std::string& name, DWORD value) {
  return RegSetValueEx(key, name, REG_DWORD, detail::DwordBytes(value));
}

// Each string gets a NUL and one more closes the list: a and bc become a, NUL, b, c, NUL, NUL, six
// bytes in all. An empty list is a single NUL.
LONG RegSetMultiString(HKEY key, const std::string& name, const std::vector<std::string>& values) {
  std::string bytes;
  for (const std::string& v : values) bytes += v + std::string(1, '\0');
  bytes += '\0';
  return RegSetValueEx(key, name, REG_MULTI_SZ, bytes);
}

// Cuts at the first NUL, so abc stored by RegSetString comes back as abc; data without a NUL is
// taken whole. REG_EXPAND_SZ text is returned unexpanded.
LONG RegQueryString(HKEY key, const std::string& name, std::string* value) {
  DWORD type = 0;
  std::string data;
  LONG rc = RegQueryValueEx(key, name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
  size_t end = data.find('\0');
  *value = end == std::string::npos ? data : data.substr(0, end);
  return ERROR_SUCCESS;
}

LONG RegQueryDword(HKEY key, const std::string& name, DWORD* value) {
  DWORD type = 0;
  std::string data;
  LONG rc = RegQueryValueEx(key, name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  // The length must be checked here, because DwordFromBytes reads four bytes without looking at
  // the size.
  if (type != REG_DWORD || data.size() != 4) return ERROR_INVALID_PARAMETER;
  *value = detail::DwordFromBytes(data);
  return ERROR_SUCCESS;
}

// Closes the handle held so far before taking over the other one. Without the self check, a move
// onto itself would close the handle it has to keep.
RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    reset();
    m_key = other.release();
  }
  return *this;
}

void RegKey::reset() {
  if (m_key) RegCloseKey(m_key);
  m_key = nullptr;
}

}  // namespace win
