// System information of the station: version, directories, names, environment and tick count.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace win {

enum : DWORD { VER_PLATFORM_WIN32s = 0, VER_PLATFORM_WIN32_WINDOWS = 1, VER_PLATFORM_WIN32_NT = 2 };

struct OSVERSIONINFO {
  DWORD dwOSVersionInfoSize = sizeof(OSVERSIONINFO);
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  // NT: the build. 95 family: the build in the low word, major and minor in the high word.
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  std::string szCSDVersion;  // service pack text; empty
};

// Family and version from station.ini (NT 4.0 by default). False with ERROR_NOT_READY (21) when
// the station cannot be loaded.
bool GetVersionEx(OSVERSIONINFO* info);

// The version packed as Windows packs it: major in the low byte, minor in the next, the build in
// the high word on NT; on the 95 family the top bit is set (the high word is otherwise the build).
// 0 when the station cannot be loaded.
DWORD GetVersion();

// "C:\WINDOWS" (WindowsDir of station.ini) and its SYSTEM32 (NT) or SYSTEM (95) directory, as DOS
// paths without a trailing backslash; empty when the station cannot be loaded.
std::string GetWindowsDirectory();
std::string GetSystemDirectory();

// ComputerName of station.ini. False with ERROR_NOT_READY when the station cannot be loaded
// (or the fault "GetComputerName" fires, with an empty path).
bool GetComputerName(std::string* name);
// The account the calling thread acts as: the thread's impersonated account when one is set,
// else UserName of station.ini. False with ERROR_NOT_READY when the station cannot be loaded.
bool GetUserName(std::string* name);

// Impersonation hook: from now on the calling thread acts as account (GetUserName and
// HKEY_CURRENT_USER follow it) until RevertThreadAccount. The logon layer calls these once it
// has checked the account; nothing here checks passwords.
void SetThreadAccount(const std::string& account);
void RevertThreadAccount();

// The made-up but stable security identifier of an account of this station:
// S-1-5-21-<three numbers from the computer name>-<RID>, RID 500 for Administrator, 501 for
// Guest, else 1000 plus a number from the account name. Empty when the station cannot be loaded.
std::string AccountSid(const std::string& account);

// The key under HKEY_USERS that is HKEY_CURRENT_USER for account: its SID on NT, its name on the
// 95 family (as with user profiles there).
std::string UserHiveName(const std::string& account);

// The station's environment (not the host's): the values of the key
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment (REG_EXPAND_SZ expanded) plus windir, SystemRoot and OS
// (NT), COMPUTERNAME and USERNAME, taken once per process and station. Names without case.
// False with ERROR_ENVVAR_NOT_FOUND (203) when the variable is not set.
bool GetEnvironmentVariable(const std::string& name, std::string* value);
// Sets a variable of this process (std::nullopt removes it); the registry is not changed.
bool SetEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);
// Replaces each %NAME% of a set variable by its value; unknown names stay as written.
std::string ExpandEnvironmentStrings(const std::string& text);

// Milliseconds of the host's monotonic clock, wrapping at 2^32 like the Windows tick count.
DWORD GetTickCount();

}  // namespace win
