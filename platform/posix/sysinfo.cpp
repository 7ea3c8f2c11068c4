// System information from station.ini, the station's registry and the host clock.
#include "platform/sysinfo.h"

#include <time.h>

#include <map>
#include <mutex>

#include "platform/faults.h"
#include "platform/registry.h"
#include "platform/station.h"

namespace win {

namespace {

// The account name GetUserName reports on this thread in place of the station's user; unset means
// no impersonation. It is per thread, so one thread acting for another account leaves the rest as
// they were.
thread_local std::optional<std::string> t_account;

// Sets the last error itself when no station is loaded, so a caller only has to return its own
// failure value.
const StationConfig* LoadedStation() {
  const StationConfig* st = Station();
  if (!st) SetLastError(ERROR_NOT_READY);
  return st;
}

// Build numbers of the releases a station can claim; 0 for others.
DWORD BuildOf(const StationConfig& st) {
  struct Release {
    Family family;
    int major, minor;
    DWORD build;
  };
  static const Release kReleases[] = {
      {Family::NT, 3, 51, 1057}, {Family::NT, 4, 0, 1381},      {Family::NT, 5, 0, 2195},
      {Family::NT, 5, 1, 2600},  {Family::Win95, 4, 0, 950},    {Family::Win95, 4, 10, 1998},
      {Family::Win95, 4, 90, 3000},
  };
  // Family and both version numbers must match: 4.0 gives 1381 on NT but 950 on the 95 family.
  for (const Release& r : kReleases) {
    if (r.family == st.family && r.major == st.majorVersion && r.minor == st.minorVersion) return r.build;
  }
  return 0;
}

// 64-bit FNV-1a: xor first, then multiply, with the product wrapping modulo 2^64. AccountSid is
// built on these values, so another constant or order would change the SIDs, and registry keys
// named by a SID would no longer match. The unsigned char keeps bytes above 0x7F from being
// sign-extended.
std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string EnvironmentKeyPath() { return "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"; }

// The environment block of the process: upper-cased name -> (name as given, value).
struct Environment {
  std::mutex lock;
  std::string root;  // the station it was taken from
  std::map<std::string, std::pair<std::string, std::string>> vars;
};

Environment& TheEnvironment() {
  static Environment env;
  return env;
}

// The key is the folded name, so "Path" and "PATH" share one entry; a later Put replaces both the
// spelling and the value.
void Put(Environment& env, const std::string& name, const std::string& value) {
  env.vars[FoldRegistryName(name)] = {name, value};
}

// Replaces %NAME% references in one pass: an inserted value is not scanned again, so a value
// holding '%' cannot loop. Unknown names and an unclosed '%' stay as text. It takes no lock; for
// the shared block the caller must hold env.lock.
std::string ExpandWith(const Environment& env, const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    if (open == std::string::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, open - i);
    size_t close = text.find('%', open + 1);
    if (close == std::string::npos) {
      out += text.substr(open);
      break;
    }
    auto it = env.vars.find(FoldRegistryName(text.substr(open + 1, close - open - 1)));
    if (it != env.vars.end()) {
      out += it->second.second;
      i = close + 1;
    } else {
      // The closing '%' may open the next reference, as Windows reads "50% of %windir%".
      out += text.substr(open, close - open);
      // With windir as C:\WINDOWS, the first name tried in that text is " of ". It is unknown, so
      // "% of " is copied and the scan resumes on the second '%', which opens windir: "50% of
      // C:\WINDOWS".
      i = close;
    }
  }
  return out;
}

// Takes the station's variables once per station; the caller holds env.lock.
void LoadEnvironment(Environment& env) {
  std::string root = StationRoot();
  // The same root keeps the map, including changes made by SetEnvironmentVariable; another root
  // discards them. An empty root never counts as loaded, so the block is then rebuilt on each
  // call.
  if (env.root == root && !root.empty()) return;
  env.root = root;
  env.vars.clear();
  const StationConfig* st = Station();
  if (!st) return;
  // The built-in names go in before the registry is read, so a registry value of the same name
  // replaces them and the expansion below can refer to them.
  Put(env, "windir", st->windowsDir);
  if (st->family == Family::NT) {
    Put(env, "SystemRoot", st->windowsDir);
    Put(env, "OS", "Windows_NT");
  }
  Put(env, "COMPUTERNAME", st->computerName);
  Put(env, "USERNAME", st->userName);
  RegKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, EnvironmentKeyPath(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
  std::string name, data;
  DWORD type = 0;
  std::vector<std::pair<std::string, std::string>> expandLater;
  for (DWORD i = 0; RegEnumValue(key.get(), i, &name, &type, &data) == ERROR_SUCCESS; ++i) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    // String data is stored with its terminator, which must not become part of the value. Without
    // a NUL, find returns npos and the whole data is taken.
    std::string value = data.substr(0, data.find('\0'));
    if (type == REG_EXPAND_SZ) expandLater.emplace_back(name, value);
    else Put(env, name, value);
  }
  // Expansion waits until the plain values are in, so %TEMP% resolves whatever the enumeration
  // order. Among the expandable values themselves, one sees only those put before it.
  for (const auto& [n, v] : expandLater) Put(env, n, ExpandWith(env, v));
}

}  // namespace

bool GetVersionEx(OSVERSIONINFO* info) {
  const StationConfig* st = LoadedStation();
  if (!st) return false;
  DWORD build = BuildOf(*st);
  info->dwMajorVersion = static_cast<DWORD>(st->majorVersion);
  info->dwMinorVersion = static_cast<DWORD>(st->minorVersion);
  if (st->family == Family::NT) {
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->dwBuildNumber = build;
  } else {
    info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    // The 95 family carries the version in the upper word too: 4.10 with build 1998 becomes
    // 0x040A07CE.
    info->dwBuildNumber = (info->dwMajorVersion << 24) | ((info->dwMinorVersion & 0xFF) << 16) | (build & 0xFFFF);
  }
  info->szCSDVersion.clear();
  return true;
}

DWORD GetVersion() {
  OSVERSIONINFO info;
  if (!GetVersionEx(&info)) return 0;
  DWORD version = (info.dwMajorVersion & 0xFF) | ((info.dwMinorVersion & 0xFF) << 8);
  // Fifteen bits keep bit 31 free for the family flag, and on the 95 family they also drop the
  // version packed into the build number. For 4.10, 0x040A07CE becomes 0x07CE and the result is
  // 0x87CE0A04.
  DWORD build = info.dwBuildNumber & 0x7FFF;
  if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) return version | (build << 16);
  return version | (build << 16) | 0x80000000u;
}

std::string GetWindowsDirectory() {
  const StationConfig* st = LoadedStation();
  return st ? st->windowsDir : std::string();
}

std::string GetSystemDirectory() {
  const StationConfig* st = LoadedStation();
  if (!st) return std::string();
  return st->windowsDir + (st->family == Family::NT ? "\\SYSTEM32" : "\\SYSTEM");
}

bool GetComputerName(std::string* name) {
  if (faults::Fires("GetComputerName", "")) return false;
  const StationConfig* st = LoadedStation();
  if (!st) return false;
  *name = st->computerName;
  return true;
}

bool GetUserName(std::string* name) {
  // An impersonated account is answered before the station is looked at, so this path works
  // without one.
  if (t_account) {
    *name = *t_account;
    return true;
  }
  const StationConfig* st = LoadedStation();
  if (!st) return false;
  *name = st->userName;
  return true;
}

void SetThreadAccount(const std::string& account) { t_account = account; }

void RevertThreadAccount() { t_account.reset(); }

// The SID is computed, not stored: the same computer and account names give the same SID in any
// letter case, and renaming the computer changes it for its accounts. Without a station the result
// is empty and the last error is ERROR_NOT_READY.
std::string AccountSid(const std::string& account) {
  const StationConfig* st = LoadedStation();
  if (!st) return std::string();
  std::uint64_t machine = Fnv1a("machine:" + FoldRegistryName(st->computerName));
  std::uint64_t third = Fnv1a("domain:" + FoldRegistryName(st->computerName));
  std::string folded = FoldRegistryName(account);
  // 500 and 501 are the well-known RIDs of these two accounts. Other names land between 1000 and
  // 100999, so they never take either.
  std::uint64_t rid = folded == "ADMINISTRATOR" ? 500 : folded == "GUEST" ? 501 : 1000 + Fnv1a(folded) % 100000;
  return "S-1-5-21-" + std::to_string(machine & 0xFFFFFFFFu) + "-" + std::to_string(machine >> 32) + "-" +
         std::to_string(third & 0xFFFFFFFFu) + "-" + std::to_string(rid);
}

// The 95 family names the hive by the account as given. Without a station this falls through to
// AccountSid, which returns an empty string.
std::string UserHiveName(const std::string& account) {
  const StationConfig* st = Station();
  if (st && st->family == Family::Win95) return account;
  return AccountSid(account);
}

bool GetEnvironmentVariable(const std::string& name, std::string* value) {
  Environment& env = TheEnvironment();
  std::lock_guard<std::mutex> lock(env.lock);
  LoadEnvironment(env);
  auto it = env.vars.find(FoldRegistryName(name));
  if (it == env.vars.end()) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return false;
  }
  *value = it->second.second;
  return true;
}

// No value removes the variable, and removing an unknown one still succeeds; an empty string
// leaves it set but empty. The change lives in this process only and is not written to the
// registry.
bool SetEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  if (name.empty() || name.find('=') != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Environment& env = TheEnvironment();
  std::lock_guard<std::mutex> lock(env.lock);
  LoadEnvironment(env);
  if (value) Put(env, name, *value);
  else env.vars.erase(FoldRegistryName(name));
  return true;
}

std::string ExpandEnvironmentStrings(const std::string& text) {
  Environment& env = TheEnvironment();
  // Held across the load and the expansion, so the map cannot change while it is being read.
  std::lock_guard<std::mutex> lock(env.lock);
  LoadEnvironment(env);
  return ExpandWith(env, text);
}

DWORD GetTickCount() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  // The cast wraps to 0 after 2^32 ms, about 49.7 days; unsigned subtraction of two counts still
  // gives the right interval across one wrap.
  return static_cast<DWORD>(ms);
}

}  // namespace win
