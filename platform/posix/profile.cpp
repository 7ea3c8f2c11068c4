// The profile functions: lookups and list forms on the parsed file, buffer cutting as Windows does it.
#include "platform/profile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/posix/ini_text.h"
#include "platform/posix/posix.h"
#include "platform/posix/profile_file.h"
#include "platform/station.h"

namespace win {

namespace {

constexpr const char* kWinIni = "WIN.INI";

// Windows ends the default at its trailing blanks but keeps leading ones.
std::string_view DefaultValue(const char* value) {
  if (!value) return {};
  std::string_view v(value);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// One pair of matching quotes around a value is not part of it.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

DWORD CopyValue(std::string_view value, DWORD size, std::string* out) {
  size_t n = size == 0 ? 0 : std::min<size_t>(value.size(), size - 1);
  out->assign(value.substr(0, n));
  return static_cast<DWORD>(n);
}

// list holds each entry followed by '\0'; the buffer also needs the closing '\0'. When that does
// not fit, Windows keeps size-2 bytes and closes with two '\0'.
DWORD CopyList(std::string_view list, DWORD size, std::string* out) {
  size_t n = list.size() < size ? list.size() : size < 2 ? 0 : size - 2;
  out->assign(list.substr(0, n));
  return static_cast<DWORD>(n);
}

// The parsed file, or nothing (last error set) when it cannot be read.
class LoadedProfile {
 public:
  explicit LoadedProfile(const char* fileName) {
    std::string dos;
    if (profile_file::ProfilePath(fileName, &dos) && profile_file::ReadProfileFile(dos, &m_text)) m_ini.emplace(m_text);
    m_error = m_ini ? ERROR_SUCCESS : GetLastError();
  }
  LoadedProfile(const LoadedProfile&) = delete;
  LoadedProfile& operator=(const LoadedProfile&) = delete;

  const ini::IniText* ini() const { return m_ini ? &*m_ini : nullptr; }
  // The last error the read leaves: ERROR_SUCCESS or why the file could not be read.
  DWORD error() const { return m_error; }

  std::optional<ini::Line> FindSection(const char* section) const {
    return m_ini ? m_ini->FindSection(section) : std::nullopt;
  }

 private:
  std::string m_text;
  std::optional<ini::IniText> m_ini;
  DWORD m_error = ERROR_SUCCESS;
};

// The value of an entry that has '=', as read (before quotes are removed).
std::optional<std::string_view> FindValue(const LoadedProfile& profile, const char* section, const char* key) {
  std::optional<ini::Line> header = profile.FindSection(section);
  // An empty key name never names an entry.
  if (!header || !*key) return std::nullopt;
  std::optional<ini::Line> line = profile.ini()->FindKey(*header, key);
  // A line without '=' is found but has no value: the default stands.
  if (!line || !line->hasEquals) return std::nullopt;
  return line->value;
}

DWORD RefuseRead(std::string* returned, DWORD code) {
  if (returned) returned->clear();
  SetLastError(code);
  return 0;
}

DWORD FinishRead(const LoadedProfile& profile, DWORD result) {
  SetLastError(profile.error());
  return result;
}

// All three write arguments null: Windows flushes its cache. There is none here, so there is
// nothing to do; the 95 family documents false for this call, NT succeeds.
bool FlushProfileCache() {
  const StationConfig* station = Station();
  SetLastError(ERROR_SUCCESS);
  return !station || station->family == Family::NT;
}

bool WriteEdit(const char* fileName, const profile_file::Edit& edit) {
  std::string dos;
  if (!profile_file::ProfilePath(fileName, &dos)) return false;
  return profile_file::RewriteProfileFile(dos, edit);
}

UINT ParseDecimal(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  UINT n = 0;  // wraps as Windows' 32-bit conversion does
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10u + static_cast<UINT>(v[i] - '0');
  return negative ? 0u - n : n;
}

}  // namespace

DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, std::string* returned,
                              DWORD size, const char* fileName) {
  if (!returned) return RefuseRead(returned, ERROR_INVALID_PARAMETER);
  LoadedProfile profile(fileName);
  if (!section) return FinishRead(profile, CopyList(profile.ini() ? profile.ini()->SectionNames() : "", size, returned));
  if (!key) {
    std::optional<ini::Line> header = profile.FindSection(section);
    std::string list = header ? profile.ini()->KeyNames(*header) : std::string();
    return FinishRead(profile, CopyList(list, size, returned));
  }
  std::optional<std::string_view> value = FindValue(profile, section, key);
  return FinishRead(profile, CopyValue(value ? Unquote(*value) : DefaultValue(defaultValue), size, returned));
}

UINT GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* fileName) {
  if (!section || !key) return static_cast<UINT>(defaultValue);
  std::string value;
  if (GetPrivateProfileString(section, key, "", &value, 0xffffffffu, fileName) == 0) return static_cast<UINT>(defaultValue);
  return ParseDecimal(value);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* fileName) {
  if (!section) {
    if (!key && !value) return FlushProfileCache();
    return detail::Fail(ERROR_FILE_NOT_FOUND);
  }
  return WriteEdit(fileName, [&](std::string_view oldText, bool* changed) {
    ini::IniText ini(oldText);
    if (!key) return ini::DeleteSection(ini, section, changed);
    if (!value) return ini::DeleteKey(ini, section, key, changed);
    return ini::SetValue(ini, section, key, value, changed);
  });
}

DWORD GetPrivateProfileSection(const char* section, std::string* returned, DWORD size, const char* fileName) {
  if (!returned || !section) return RefuseRead(returned, ERROR_INVALID_PARAMETER);
  LoadedProfile profile(fileName);
  std::optional<ini::Line> header = profile.FindSection(section);
  std::string list = header ? profile.ini()->SectionEntries(*header) : std::string();
  return FinishRead(profile, CopyList(list, size, returned));
}

bool WritePrivateProfileSection(const char* section, const char* keysAndValues, const char* fileName) {
  if (!section) {
    if (!keysAndValues) return FlushProfileCache();
    return detail::Fail(ERROR_FILE_NOT_FOUND);
  }
  std::vector<std::string_view> entries;
  for (const char* p = keysAndValues; p && *p; p += std::strlen(p) + 1) entries.emplace_back(p);
  return WriteEdit(fileName, [&](std::string_view oldText, bool* changed) {
    ini::IniText ini(oldText);
    if (!keysAndValues) return ini::DeleteSection(ini, section, changed);
    return ini::ReplaceSection(ini, section, entries, changed);
  });
}

DWORD GetPrivateProfileSectionNames(std::string* returned, DWORD size, const char* fileName) {
  return GetPrivateProfileString(nullptr, nullptr, nullptr, returned, size, fileName);
}

DWORD GetProfileString(const char* section, const char* key, const char* defaultValue, std::string* returned,
                       DWORD size) {
  return GetPrivateProfileString(section, key, defaultValue, returned, size, kWinIni);
}

UINT GetProfileInt(const char* section, const char* key, int defaultValue) {
  return GetPrivateProfileInt(section, key, defaultValue, kWinIni);
}

bool WriteProfileString(const char* section, const char* key, const char* value) {
  return WritePrivateProfileString(section, key, value, kWinIni);
}

}  // namespace win
