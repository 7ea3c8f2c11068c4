// Old autostart entries: HKCU Run (NT), the old Run values (95), WIN.INI load= and run=.
#include "agent/setup/old_autostart.h"

#include "agent/setup/autostart_lists.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace agent {

namespace {

constexpr win::DWORD kRunListLimit = 2048;  // bytes, with the terminating zero
constexpr win::DWORD kWinIniLimit = 256;    // characters, with the terminating zero

void CleanUserRunList(const std::string& name) {
  win::RegKey key;
  if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows", 0,
                        win::KEY_ALL_ACCESS, key.put()) != win::ERROR_SUCCESS)
    return;
  std::string list;
  // A missing value ends here, so none is created. A list of 2047 characters still passes; one of
  // 2048 does not.
  if (win::RegQueryString(key.get(), "Run", &list) != win::ERROR_SUCCESS || list.size() + 1 > kRunListLimit) return;
  win::RegSetString(key.get(), "Run", RemoveListWord(list, name));
}

// Nothing is reported: a missing key or value means there is no entry to remove.
void DeleteOldRunValue(const std::string& valueName) {
  win::RegKey key;
  if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                        win::KEY_ALL_ACCESS, key.put()) == win::ERROR_SUCCESS)
    win::RegDeleteValue(key.get(), valueName);
}

void CleanWinIniList(const char* key, const std::string& name) {
  std::string list;
  win::GetProfileString("windows", key, "", &list, kWinIniLimit);
  // A read with this limit gives at most 255 characters, so a list of 255 may be cut and is
  // skipped, while one of 254 is written back.
  if (list.size() + 1 >= kWinIniLimit) return;  // possibly cut: writing it back would lose entries
  win::WriteProfileString("windows", key, RemoveListWord(list, name).c_str());
}

}  // namespace

void RemoveOldAutostartEntries(const std::string& name, bool nt) {
  // The test is case-sensitive and needs the extension: a bare name skips the registry and cleans
  // only the two WIN.INI lists.
  const bool agent = name.find("DESKWARD.EXE") != std::string::npos;
  if (agent || name.find("FLEETMGR.EXE") != std::string::npos) {
    if (nt) CleanUserRunList(name);
    else DeleteOldRunValue(agent ? "VantorixAgent" : "VantorixManager");
  }
  CleanWinIniList("load", name);
  CleanWinIniList("run", name);
  // Three nulls make Windows flush its cached copy of WIN.INI to disk.
  win::WriteProfileString(nullptr, nullptr, nullptr);
}

void RemoveAllOldAutostartEntries(bool nt) {
  // The bare names are needed as well, because RemoveListWord matches the end of a word: a name
  // with .EXE does not find an entry written without the extension.
  for (const char* name : {"DESKWARD.EXE", "APPTALLY.EXE", "FLEETMGR.EXE", "SEEDKIT.EXE", "DESKWARD", "APPTALLY",
                           "FLEETMGR", "SEEDKIT"})
    RemoveOldAutostartEntries(name, nt);
}

}  // namespace agent
