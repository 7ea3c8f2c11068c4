// Built-in variables, in the order GetVariable tests them.
#include "agent/methods/builtin_variables.h"

#include <cstdint>
#include <functional>
#include <vector>

#include "agent/log/agent_log.h"
#include "agent/methods/drive_mapping.h"
#include "agent/methods/variable_names.h"
#include "agent/state/agent_settings.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"

namespace agent {

namespace {

// This is the NT list. The 95 branch of SettleUserProfileDir uses a different key, without "NT" in
// its path.
const char kProfileList[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

const AgentSettings& S() { return Settings(); }

// A directory in the settings wins over the one the system reports. The trailing slash goes before
// RootForm is applied.
std::string WindowsDir() {
  std::string dir = S().windowsDirectory.empty() ? win::GetWindowsDirectory() : S().windowsDirectory;
  return RootForm(WithoutTrailingSlash(dir));
}

std::string SystemDir32() {
  std::string dir = S().systemDirectory.empty() ? win::GetSystemDirectory() : S().systemDirectory;
  return RootForm(WithoutTrailingSlash(dir));
}

std::string SystemDir() {
  std::string dir = SystemDir32();
  // "C:\WINDOWS\SYSTEM32" loses its last two characters and becomes "C:\WINDOWS\SYSTEM". The
  // length test keeps the substr start from wrapping below zero on a short path.
  if (dir.size() >= 8 && win::EqualNoCase(dir.substr(dir.size() - 8), "SYSTEM32")) dir.resize(dir.size() - 2);
  return dir;
}

// A missing key, an unreadable value and an empty value all give an empty string, so callers treat
// empty as "use the fallback".
std::string RegistryText(win::HKEY root, const std::string& key, const std::string& value) {
  win::HKEY k = nullptr;
  if (win::RegOpenKeyEx(root, key, 0, win::KEY_READ, &k) != win::ERROR_SUCCESS) return std::string();
  std::string text;
  if (win::RegQueryString(k, value, &text) != win::ERROR_SUCCESS) text.clear();
  win::RegCloseKey(k);
  return text;
}

// *known tells a real answer from the "WIN31" fallback: WINTYPE shows the fallback, while
// PolicyType turns it into empty text. NT 3.51 gives "WINNT"; major version 4 and later give
// "WINNT40".
std::string WindowsType(bool* known) {
  win::OSVERSIONINFO info;
  *known = win::GetVersionEx(&info);
  if (!*known) return "WIN31";
  if (info.dwPlatformId == win::VER_PLATFORM_WIN32_WINDOWS) return "WIN95";
  if (info.dwPlatformId == win::VER_PLATFORM_WIN32_NT) return info.dwMajorVersion >= 4 ? "WINNT40" : "WINNT";
  *known = false;
  return "WIN31";
}

std::string BootDir() {
  std::string comspec;
  if (!win::GetEnvironmentVariable("COMSPEC", &comspec)) return std::string();
  // "C:\COMMAND.COM" is cut at the backslash to "C:". Without a backslash, "C:COMMAND.COM" is cut
  // after the colon and gives the same.
  size_t end = comspec.find('\\');
  if (end == std::string::npos) {
    end = comspec.find(':');
    if (end != std::string::npos) ++end;  // keep the colon: "C:"
  }
  return RootForm(comspec.substr(0, end));
}

// Part of the type list: the first of the stand-in types found after the own one is dropped.
bool TakeStandIn(const std::string& own, std::string* list) {
  static const char* kStandIns[] = {"XPTCP.DLL", "XPFTP.DLL", "XPNWARE.DLL"};
  bool ownIsStandIn = false;
  for (const char* t : kStandIns) ownIsStandIn = ownIsStandIn || win::EqualNoCase(own, t);
  if (!ownIsStandIn) return false;
  // The order of kStandIns decides, not the order in the list, and at most one type is removed.
  // With own "XPFTP.DLL", the list "XPTCP.DLL XPNWARE.DLL" becomes "XPNWARE.DLL".
  for (const char* t : kStandIns) {
    if (win::EqualNoCase(own, t)) continue;
    const size_t at = FindNoCase(*list, t);
    if (at == std::string::npos) continue;
    size_t end = at + std::string(t).size();
    // Takes the blank after the name along, so that no double blank stays between the neighbours.
    if (end < list->size() && (*list)[end] == ' ') ++end;
    list->erase(at, end - at);
    return true;
  }
  return false;
}

std::string BranchTypes(bool* valid) {
  *valid = UpperCased(S().agentType).find("BRANCH") != std::string::npos;
  if (!*valid) return std::string();
  std::string dir = DirectoryOf(S().userFile);
  std::string list;
  // The file name is appended without a separator, so DirectoryOf has to leave the backslash at
  // the end.
  win::GetPrivateProfileString("Network", "TransportType", "", &list, 4096, (dir + "FLEETCOM.INI").c_str());
  const std::string& own = S().transportType;
  if (list.empty()) list = own;
  // Outside install mode the list is reported as stored. During an install, overwrite reduces it
  // to the own type; otherwise the own type is put in front unless the list already contains it.
  if (!S().installMode) return list;
  if (S().overwrite) return own;
  if (FindNoCase(list, own) != std::string::npos) return list;
  TakeStandIn(own, &list);
  return own + " " + list;
}

// Empty unless the agent type contains "PLUS" and the Windows version could be determined.
std::string PolicyType() {
  if (UpperCased(S().agentType).find("PLUS") == std::string::npos) return std::string();
  bool known = false;
  std::string type = WindowsType(&known);
  return known ? type : std::string();
}

std::string NetworkAddress() {
  if (!S().batchMode) return S().ownAddress;
  std::string address;
  const std::string file = WindowsDir() + "\\FLEETMGR.INI";
  // In batch mode the address comes from the section named after the transport type, so each
  // transport can have its own.
  win::GetPrivateProfileString(S().transportType.c_str(), "ClientNetworkAddress", "", &address, 260, file.c_str());
  return address;
}

std::string ScriptDir() {
  std::string dir = S().scriptDirectory;
  // Drops the last character, which has to be the separator: "C:\SCRIPTS\" becomes "C:\SCRIPTS".
  // pop_back on an empty string is undefined, hence the test.
  if (!dir.empty()) dir.pop_back();
  return RootForm(dir);
}

std::string Systemname(bool (*get)(std::string*)) {
  std::string name;
  return get(&name) ? name : std::string();
}

// Any one of the three is enough: the setting, an undo run in progress according to the log, or a
// limit of zero undos.
bool UndoDisabled() { return S().noUndo || Log().undoMode != 0 || S().maxNumberOfUndos == 0; }

std::string ShellFolder(int folder) {
  std::string path;
  // The false argument asks for the path without creating the folder.
  return win::SHGetSpecialFolderPathA(&path, folder, false) ? path : std::string();
}

struct Entry {
  const char* name;
  // Null for names that LookUpBuiltIn answers itself; calling an empty std::function would throw.
  std::function<std::string()> value;
};

const std::vector<Entry>& Table() {
  // Built once, on first use. The entries hold functions, not values, so a later change in the
  // settings shows in the next look-up.
  static const std::vector<Entry> table = {
      {"NODENAME", [] { return S().nodeName; }},
      {"NETWORKNAME", [] { return S().networkName; }},
      {"NETWORKADDRESS", NetworkAddress},
      {"VANTORIXNAME", [] { return S().managerSideAddress.empty() ? S().nodeName : S().managerSideAddress; }},
      {"TRANSPORTTYPE", [] { return S().transportType; }},
      {"BRANCHTRANSPORTTYPES", nullptr},  // may be invalid: LookUpBuiltIn
      {"REMOTEDIR", [] { return S().remoteDir; }},
      {"INSTALLFILES", [] { return S().installFiles; }},
      {"RCONTROLFILES", [] { return S().rcontrolFiles; }},
      {"PASSWORD", [] { return FormatInRadix(S().transportPassword, S().sealRadix); }},
      {"SCRIPTPASSWORD", [] { return FormatInRadix(S().sealSeed, S().sealRadix); }},
      {"NETBIOSADAPTER", [] { return std::to_string(S().netbiosAdapter); }},
      {"WINDIR", WindowsDir},
      {"WINDIRM", [] { return NetworkForm(WindowsDir()); }},
      {"WINSYSDIR", SystemDir},
      {"WINSYSDIR32", SystemDir32},
      {"WINSYSDIRM", [] { return NetworkForm(SystemDir()); }},
      {"WINTYPE", [] { bool known; return WindowsType(&known); }},
      {"SYSTEMPOLICYTYPE", PolicyType},
      {"DESKTOP", [] { return ShellFolder(win::CSIDL_DESKTOPDIRECTORY); }},
      {"STARTMENU", [] { return ShellFolder(win::CSIDL_STARTMENU); }},
      {"STARTUP", [] { return ShellFolder(win::CSIDL_STARTUP); }},
      {"PROGRAMS", [] { return ShellFolder(win::CSIDL_PROGRAMS); }},
      {"USERPROFILEDIR", [] { return RootForm(S().userProfileDir); }},
      {"USERPROFILEDIRM", [] { return NetworkForm(RootForm(S().userProfileDir)); }},
      {"WINCOMPUTERNAME", [] { return Systemname(win::GetComputerName); }},
      {"WINUSERNAME", [] { return Systemname(win::GetUserName); }},
      {"SID", CurrentAccountSid},
      {"PHONENUMBER", nullptr},  // install mode only: LookUpBuiltIn
      {"MANAGERPHONEBOOK", [] { return S().dialupConnection; }},
      {"MANAGERPHONENUMBER", [] { return S().managerPhoneNumber; }},
      {"OVERRIDEPHONENUMBER", [] { return S().dialNumber; }},
      {"DIALUPUSER", [] { return S().dialupUser; }},
      {"DIALUPPASSWORD", [] { return S().dialupPassword; }},
      {"DIALUP", [] { return std::string(S().dialupConnection.empty() ? "0" : "1"); }},
      {"INSTALLSOURCE", [] { return std::string(); }},
      {"SCRIPTDIR", ScriptDir},
      {"SCRIPTDIRM", [] { return NetworkForm(ScriptDir()); }},
      {"BOOTDIR", BootDir},
      {"BOOTDIRM", [] { return NetworkForm(BootDir()); }},
      {"USERDIR", [] { return RootForm(DirectoryOf(S().userFile)); }},
      {"USERTEMPDIR", [] { return RootForm(DirectoryOf(S().userFile) + "TEMP"); }},
      {"COMPUTERDIR", [] { return RootForm(DirectoryOf(S().machineFile)); }},
      {"COMPUTERTEMPDIR", [] { return RootForm(DirectoryOf(S().machineFile) + "TEMP"); }},
      {"EXEDIR", [] { return RootForm(S().programDirectory); }},
      {"USERNAME", [] { return S().userName; }},
      {"USERNETWORKNAME", [] { return S().userNetworkName; }},
      {"COMPUTERNAME", [] { return S().computerName; }},
      {"COMPUTERNETWORKNAME", [] { return S().computerNetworkName; }},
      {"UNDOPATH", [] { return S().undoDirectory; }},
      {"DISABLEUNDO", [] { return std::string(UndoDisabled() ? "1" : "0"); }},
  };
  return table;
}

}  // namespace

std::string NetworkForm(const std::string& value) {
  std::string path = value;
  // The mapping works on the copy, so a path it cannot map is returned exactly as it came.
  if (!TheDriveMapping().MapFromLetter(&path, S().networkName)) return value;
  return path;
}

BuiltIn LookUpBuiltIn(const std::string& upperName, std::string* value) {
  for (const Entry& e : Table()) {
    // An exact comparison: the caller must pass the name in upper case or nothing matches.
    if (upperName != e.name) continue;
    // This name and PHONENUMBER have a null function in the table, so both must be settled before
    // e.value() is reached. A new null entry needs a branch here too.
    if (upperName == "BRANCHTRANSPORTTYPES") {
      bool valid = false;
      *value = BranchTypes(&valid);
      return valid ? BuiltIn::Value : BuiltIn::Invalid;
    }
    if (upperName == "PHONENUMBER") {
      // Outside install mode the name counts as not built in, and *value is left untouched.
      if (!S().installMode) return BuiltIn::NotBuiltIn;
      *value = S().ownPhoneNumber;
      return BuiltIn::Value;
    }
    *value = e.value();
    return BuiltIn::Value;
  }
  return BuiltIn::NotBuiltIn;
}

// Finds the ProfileList subkey whose binary "Sid" value equals the user SID of the process token,
// and returns the subkey's name. Empty when the token or the list cannot be read or no entry
// matches.
std::string CurrentAccountSid() {
  std::string account;
  std::vector<win::BYTE> token;
  win::HKEY list = nullptr;
  if (!win::GetProcessTokenUser(&account, &token) ||
      win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kProfileList, 0, win::KEY_READ, &list) != win::ERROR_SUCCESS) {
    return std::string();
  }
  // Held as a std::string for a comparison by length and bytes, so zero bytes inside the SID do
  // not end it early.
  const std::string wanted(token.begin(), token.end());
  std::string found, name;
  for (win::DWORD i = 0; found.empty() && win::RegEnumKeyEx(list, i, &name) == win::ERROR_SUCCESS; ++i) {
    win::HKEY entry = nullptr;
    // An entry that cannot be opened is passed over and the search goes on with the next index.
    if (win::RegOpenKeyEx(list, name, 0, win::KEY_READ, &entry) != win::ERROR_SUCCESS) continue;
    win::DWORD type = 0;
    std::string sid;
    if (win::RegQueryValueEx(entry, "Sid", &type, &sid) == win::ERROR_SUCCESS && type == win::REG_BINARY &&
        sid == wanted) {
      found = name;
    }
    win::RegCloseKey(entry);
  }
  win::RegCloseKey(list);
  return found;
}

// Chooses the profile directory by platform: on NT the registry path or the classic place below
// the Windows directory, on 95 the user's own path only when user profiles are switched on, and
// otherwise the Windows directory.
std::string SettleUserProfileDir() {
  win::OSVERSIONINFO info;
  const std::string windows = WindowsDir();
  if (!win::GetVersionEx(&info)) return windows;
  std::string user;
  win::GetUserName(&user);
  // With "C:\WINNT" and user "ANNA" this is "C:\WINNT\Profiles\ANNA".
  const std::string classic = windows + "\\Profiles\\" + user;
  if (info.dwPlatformId == win::VER_PLATFORM_WIN32_NT) {
    if (info.dwMajorVersion < 4) return classic;
    const std::string sid = CurrentAccountSid();
    // An empty SID must not reach the registry, where the key would end in a bare backslash; the
    // empty path leads to classic instead.
    std::string path = sid.empty() ? std::string() : RegistryText(win::HKEY_LOCAL_MACHINE, std::string(kProfileList) + "\\" + sid, "ProfileImagePath");
    // The stored path may contain variables such as %SystemRoot%, which have to be replaced before
    // it is used as a directory.
    path = win::ExpandEnvironmentStrings(path);
    return path.empty() ? classic : path;
  }
  if (info.dwPlatformId == win::VER_PLATFORM_WIN32_WINDOWS) {
    win::HKEY logon = nullptr;
    win::DWORD profiles = 0;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "Network\\Logon", 0, win::KEY_READ, &logon) == win::ERROR_SUCCESS) {
      win::DWORD size = sizeof(profiles), type = 0;
      // A failed read is set back to 0, so it counts as profiles switched off.
      if (win::RegQueryValueEx(logon, "UserProfiles", nullptr, &type, reinterpret_cast<win::BYTE*>(&profiles), &size) != win::ERROR_SUCCESS) profiles = 0;
      win::RegCloseKey(logon);
    }
    // Without separate profiles all users share the Windows directory. The same answer serves
    // below when the user's key has no path.
    if (profiles == 0) return windows;
    // Each user's profile is a key of its own below ProfileList, named after the user.
    const std::string path = RegistryText(win::HKEY_LOCAL_MACHINE,
                                          "Software\\Microsoft\\Windows\\CurrentVersion\\ProfileList\\" + user,
                                          "ProfileImagePath");
    return path.empty() ? windows : path;
  }
  return windows;
}

}  // namespace agent
