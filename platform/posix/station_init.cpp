// `station init`: the directories, files and default registry content of a fresh station.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/path.h"
#include "platform/posix/host_file.h"
#include "platform/posix/profile_file.h"
#include "platform/posix/registry_db.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/station.h"
#include "platform/sysinfo.h"

namespace win {

namespace {

bool MakeDirs(const std::string& path, std::string* err) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      cur = path.substr(0, i);
      if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) {
        if (err) *err = cur + ": cannot create directory";
        return false;
      }
    }
  }
  return true;
}

bool MakeDosDir(const std::string& dos, std::string* err) {
  std::string host;
  if (!ToHostPath(dos, &host) || !MakeDirs(host, err)) {
    if (err && err->empty()) *err = dos + ": cannot create";
    return false;
  }
  return true;
}

// Writes a file of the Windows directory when it is missing or empty (what an init killed while
// it wrote left before the writes became atomic), so edits survive a second init. It goes through
// the profile writer: atomic, and in turn with the profile functions.
bool WriteFileOnce(const std::string& dos, const std::string& text, std::string* err) {
  auto blank = [](std::string_view old) { return old.find_first_not_of(" \t\r\n\x1a") == std::string_view::npos; };
  // A whole file is only read, and one that cannot be read (open with reading denied) is left
  // alone: a read-only or busy file does not stop the init.
  std::string existing;
  if (profile_file::ReadProfileFile(dos, &existing) ? !blank(existing) : GetLastError() != ERROR_FILE_NOT_FOUND) {
    return true;
  }
  auto fillBlank = [&](std::string_view old, bool* changed) {
    *changed = blank(old);
    return *changed ? text : std::string(old);
  };
  if (!profile_file::RewriteProfileFile(dos, fillBlank)) {
    if (err) *err = dos + ": cannot be written (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

// station.ini is written when missing or blank; a complete one is never replaced.
bool RepairStationIni(const std::string& root, const StationConfig& wanted, std::string* err) {
  const std::string host = root + "/station.ini";
  if (!detail::HostFileIsBlank(host)) {
    detail::RemoveHostFileLeftover(host);
    return true;
  }
  return WriteDefaultStationIni(root, wanted, err);
}

// One default of the registry: a key, and a value in it unless name is null.
struct RegDefault {
  std::string root;
  std::string path;
  const char* name;
  DWORD type;
  std::string value;
};

RegDefault Key(const std::string& root, const std::string& path) { return {root, path, nullptr, REG_NONE, ""}; }
RegDefault Sz(const std::string& root, const std::string& path, const char* name, const std::string& value,
              DWORD type = REG_SZ) {
  return {root, path, name, type, value};
}

// The account's folders as the shell keeps them: the profile on NT, the Windows directory on 95.
std::vector<std::pair<const char*, std::string>> ShellFolders(const StationConfig& cfg, const std::string& profile) {
  std::string drive = cfg.windowsDir.substr(0, 2);
  std::string personal = cfg.family == Family::NT ? profile + "\\Personal" : drive + "\\My Documents";
  return {
      {"AppData", profile + "\\Application Data"},
      {"Desktop", profile + "\\Desktop"},
      {"Favorites", profile + "\\Favorites"},
      {"Personal", personal},
      {"Programs", profile + "\\Start Menu\\Programs"},
      {"Recent", profile + "\\Recent"},
      {"SendTo", profile + "\\SendTo"},
      {"Start Menu", profile + "\\Start Menu"},
      {"Startup", profile + "\\Start Menu\\Programs\\Startup"},
      {"Templates", profile + "\\ShellNew"},
  };
}

std::vector<std::pair<const char*, std::string>> CommonShellFolders(const std::string& allUsers) {
  return {
      {"Common Desktop", allUsers + "\\Desktop"},
      {"Common Programs", allUsers + "\\Start Menu\\Programs"},
      {"Common Start Menu", allUsers + "\\Start Menu"},
      {"Common Startup", allUsers + "\\Start Menu\\Programs\\Startup"},
  };
}

struct StationLayout {
  std::vector<RegDefault> registry;
  std::vector<std::string> directories;  // DOS paths
};

StationLayout DefaultLayout(const StationConfig& cfg) {
  const bool nt = cfg.family == Family::NT;
  const std::string win = cfg.windowsDir;
  const std::string drive = win.substr(0, 2);
  const std::string sys = GetSystemDirectory();
  const std::string programFiles = drive + "\\Program Files";
  // TEMP lies in the Windows directory on both families, so the drive's root holds only WINDOWS.
  const std::string temp = win + "\\TEMP";
  const std::string profile = nt ? win + "\\Profiles\\" + cfg.userName : win;
  const std::string cv = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  const std::string ntcv = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const std::string ccs = "SYSTEM\\CurrentControlSet";
  const std::string env = ccs + "\\Control\\Session Manager\\Environment";
  const std::string hklm = "HKEY_LOCAL_MACHINE", hkcu = "HKEY_CURRENT_USER";

  StationLayout l;
  // Program Files is named, not made: installers create it, and a fresh drive stays bare.
  l.directories = {sys, temp};
  l.registry = {
      Sz(hklm, cv, "ProgramFilesDir", programFiles),
      Sz(hklm, cv, "CommonFilesDir", programFiles + "\\Common Files"),
      Key(hklm, cv + "\\Run"),
      Key(hklm, cv + "\\RunOnce"),
      Key(hklm, "SOFTWARE\\Classes"),
      Key(hklm, ccs + "\\Services"),
      Key(hklm, ccs + "\\Services\\EventLog\\Application"),
      Sz(hklm, ccs + "\\Control\\ComputerName\\ComputerName", "ComputerName", cfg.computerName),
      Sz(hklm, env, "ComSpec", nt ? sys + "\\CMD.EXE" : drive + "\\COMMAND.COM"),
      Sz(hklm, env, "Path", nt ? sys + ";" + win : win + ";" + win + "\\COMMAND"),
      Sz(hklm, env, "TEMP", temp),
      Sz(hklm, env, "TMP", temp),
      Key("HKEY_USERS", ".DEFAULT"),
      Key(hkcu, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
  };
  if (nt) {
    const std::string sid = AccountSid(cfg.userName);
    l.registry.push_back(Sz(hklm, ntcv, "CurrentVersion",
                            std::to_string(cfg.majorVersion) + "." + std::to_string(cfg.minorVersion)));
    l.registry.push_back(Sz(hklm, ntcv, "CurrentBuildNumber", std::to_string(GetVersion() >> 16)));
    l.registry.push_back(Sz(hklm, ntcv, "SystemRoot", win));
    l.registry.push_back(Sz(hklm, ntcv + "\\Winlogon", "Shell", "Explorer.exe"));
    l.registry.push_back(Sz(hklm, ntcv + "\\Winlogon", "DefaultUserName", cfg.userName));
    l.registry.push_back(Sz(hklm, ntcv + "\\ProfileList\\" + sid, "ProfileImagePath",
                            "%SystemRoot%\\Profiles\\" + cfg.userName, REG_EXPAND_SZ));
    // The binary identifier lets a process find its own entry by its token's SID.
    std::vector<BYTE> binarySid;
    if (ConvertStringSidToSidA(sid, &binarySid))
      l.registry.push_back(Sz(hklm, ntcv + "\\ProfileList\\" + sid, "Sid",
                              std::string(binarySid.begin(), binarySid.end()), REG_BINARY));
    for (const auto& [name, dir] : CommonShellFolders(win + "\\Profiles\\All Users")) {
      l.registry.push_back(Sz(hklm, cv + "\\Explorer\\Shell Folders", name, dir));
      l.directories.push_back(dir);
    }
  } else {
    l.registry.push_back(Key(hklm, cv + "\\RunServices"));
    l.registry.push_back(Sz(hklm, cv, "SystemRoot", win));
  }
  for (const auto& [name, dir] : ShellFolders(cfg, profile)) {
    l.registry.push_back(Sz(hkcu, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", name, dir));
    l.directories.push_back(dir);
  }
  return l;
}

// Writes what is missing in one transaction; values that exist are left as they are.
bool ApplyRegistryDefaults(const std::vector<RegDefault>& defaults, std::string* err) {
  detail::RegSession s(true);
  LONG rc = s.status();
  for (size_t i = 0; rc == ERROR_SUCCESS && i < defaults.size(); ++i) {
    const RegDefault& d = defaults[i];
    detail::RegBase base;
    std::vector<std::string> parts;
    detail::KeyId id = 0;
    if (!detail::RegBaseFromName(d.root, &base) || !detail::SplitKeyPath(d.path, &parts)) {
      rc = ERROR_BADKEY;
      break;
    }
    parts.insert(parts.begin(), base.prefix.begin(), base.prefix.end());
    rc = s.Walk(base.root, parts, true, &id, nullptr);
    if (rc != ERROR_SUCCESS || !d.name) continue;
    detail::RegValue existing;
    rc = s.GetValue(id, d.name, &existing);
    std::string data = d.type == REG_BINARY ? d.value : d.value + std::string(1, '\0');
    if (rc == ERROR_FILE_NOT_FOUND) rc = s.SetValue(id, d.name, d.type, data);
  }
  if (rc == ERROR_SUCCESS) rc = s.Commit();
  if (rc != ERROR_SUCCESS) {
    if (err) *err = StationPath("registry.db") + ": default keys cannot be written (error " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

}  // namespace

bool InitStation(const std::string& root, const StationConfig& wanted, std::string* err) {
  if (!MakeDirs(root, err)) return false;
  if (!RepairStationIni(root, wanted, err)) return false;
  for (const char* dir : {"eventlog", "pipes", "windows", "mutex", "scm"}) {
    if (!MakeDirs(root + "/" + dir, err)) return false;
  }
  ::setenv("DESKWARD_STATION", root.c_str(), 1);
  if (!ReloadStation(err)) return false;
  const StationConfig* cfg = Station(err);
  for (const auto& [letter, drive] : cfg->drives) {
    if (!MakeDirs(drive.hostDir, err)) return false;
  }
  for (const auto& share : cfg->shares) {
    if (!MakeDirs(share.hostDir, err)) return false;
  }
  // SYSTEM32 exists on every station; the 95 family's system directory SYSTEM comes on top.
  for (const std::string& dos : {cfg->windowsDir, cfg->windowsDir + "\\SYSTEM32"}) {
    if (!MakeDosDir(dos, err)) return false;
  }
  StationLayout layout = DefaultLayout(*cfg);
  for (const std::string& dos : layout.directories) {
    if (!MakeDosDir(dos, err)) return false;
  }
  if (!WriteFileOnce(cfg->windowsDir + "\\WIN.INI", "[windows]\r\nload=\r\nrun=\r\n", err) ||
      !WriteFileOnce(cfg->windowsDir + "\\SYSTEM.INI", "[boot]\r\nshell=Explorer.exe\r\n", err)) {
    return false;
  }
  return ApplyRegistryDefaults(layout.registry, err);
}

}  // namespace win
