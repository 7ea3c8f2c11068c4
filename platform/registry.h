// The registry of the station: keys and values without case, kept in registry.db (SQLite).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace win {

using BYTE = std::uint8_t;
using LONG = std::int32_t;
using REGSAM = DWORD;

struct HKEY__;
using HKEY = HKEY__*;

// The predefined keys. HKEY_CLASSES_ROOT is a view of HKEY_LOCAL_MACHINE\SOFTWARE\Classes;
// HKEY_CURRENT_USER is the calling thread's account under HKEY_USERS (docs/station.md).
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003u});

enum : DWORD {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
};

enum : DWORD { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };

// Volatile keys are stored like the others: the station has no boot that would drop them.
enum : DWORD { REG_OPTION_NON_VOLATILE = 0, REG_OPTION_VOLATILE = 1 };

enum : REGSAM {
  KEY_QUERY_VALUE = 0x0001,
  KEY_SET_VALUE = 0x0002,
  KEY_CREATE_SUB_KEY = 0x0004,
  KEY_ENUMERATE_SUB_KEYS = 0x0008,
  KEY_NOTIFY = 0x0010,
  KEY_READ = 0x20019,
  KEY_WRITE = 0x20006,
  KEY_ALL_ACCESS = 0xF003F,
};

// Every function returns a Windows error code, as the real API does (and leaves the last error
// alone). Codes common to all of them: ERROR_INVALID_HANDLE (6) for a closed or unknown handle,
// ERROR_KEY_DELETED (1018) when the handle's key was deleted, ERROR_CANTOPEN (1011) when the
// station or its registry.db cannot be opened, ERROR_CANTREAD/ERROR_CANTWRITE (1012/1013) when
// the database fails, ERROR_ACCESS_DENIED (5) on NT when the handle lacks the access asked for.
// Sub-key paths are names separated by '\'; a path that starts with '\' is ERROR_BAD_PATHNAME.

// Opens an existing key: ERROR_FILE_NOT_FOUND (2) when a part of the path is missing.
LONG RegOpenKeyEx(HKEY key, const std::string& subKey, DWORD options, REGSAM sam, HKEY* result);
LONG RegOpenKey(HKEY key, const std::string& subKey, HKEY* result);

// Opens or creates a key and every missing key on its path; *disposition (when not null) gets
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. className and security are not kept.
LONG RegCreateKeyEx(HKEY key, const std::string& subKey, DWORD reserved, const std::string& className,
                    DWORD options, REGSAM sam, const void* security, HKEY* result, DWORD* disposition);
LONG RegCreateKey(HKEY key, const std::string& subKey, HKEY* result);

// Closes an opened key; predefined keys are accepted and stay usable.
LONG RegCloseKey(HKEY key);

// Reads a value ("" is the default value). With data null only *type and *size are filled. When
// *size is smaller than the value, ERROR_MORE_DATA (234) with *size set to the size needed;
// ERROR_FILE_NOT_FOUND (2) when the value does not exist.
LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// The same into a string of the stored bytes (REG_SZ keeps its terminating zero as stored).
LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* type, std::string* data);

// Writes a value of any type with the bytes given (callers pass REG_SZ with its terminating zero).
LONG RegSetValueEx(HKEY key, const std::string& name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegSetValueEx(HKEY key, const std::string& name, DWORD type, const std::string& data);

// ERROR_FILE_NOT_FOUND (2) when the value does not exist.
LONG RegDeleteValue(HKEY key, const std::string& name);

// Deletes subKey (or key itself when subKey is empty). On NT a key with sub-keys is refused with
// ERROR_ACCESS_DENIED (5); on the 95 family the whole tree goes. A root key is never deleted (5).
LONG RegDeleteKey(HKEY key, const std::string& subKey);

// Enumerates sub-keys and values, sorted by their upper-cased name (a stable order; Windows
// promises none). ERROR_NO_MORE_ITEMS (259) past the last one. Names keep the spelling they were
// created with.
LONG RegEnumKeyEx(HKEY key, DWORD index, std::string* name);
LONG RegEnumValue(HKEY key, DWORD index, std::string* name, DWORD* type, std::string* data);

// Counts and the longest names and data of a key; any pointer may be null.
LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen);

// Helpers over the calls above for the common value types.
LONG RegSetString(HKEY key, const std::string& name, const std::string& value, DWORD type = REG_SZ);
LONG RegSetDword(HKEY key, const std::string& name, DWORD value);
LONG RegSetMultiString(HKEY key, const std::string& name, const std::vector<std::string>& values);
// A REG_SZ or REG_EXPAND_SZ value without its terminating zero, a REG_DWORD as a number; a value
// of another type is ERROR_INVALID_PARAMETER (87).
LONG RegQueryString(HKEY key, const std::string& name, std::string* value);
LONG RegQueryDword(HKEY key, const std::string& name, DWORD* value);

// An opened key closed on destruction. Predefined keys may be held; closing them does nothing.
class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : m_key(key) {}
  RegKey(RegKey&& other) noexcept : m_key(other.release()) {}
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() { reset(); }

  explicit operator bool() const { return m_key != nullptr; }
  HKEY get() const { return m_key; }
  // For out-parameters: closes what is held and hands out the slot.
  HKEY* put() {
    reset();
    return &m_key;
  }
  HKEY release() {
    HKEY key = m_key;
    m_key = nullptr;
    return key;
  }
  void reset();

 private:
  HKEY m_key = nullptr;
};

// Upper-cases a key or value name the way the registry compares them (ASCII letters only).
std::string FoldRegistryName(const std::string& name);

}  // namespace win
