// DriveMapping: the settings and tables, the two directions of mapping and the agent's drives.
#include "agent/methods/drive_mapping.h"
#include "agent/methods/variable_names.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include "platform/drive.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/sysinfo.h"
#include "platform/wnet.h"

namespace agent {

namespace {

constexpr size_t kPathLimit = 259;  // a 260-character buffer with its terminator
constexpr win::DWORD kSectionLimit = 8192;
constexpr const char* kManagerFile = "FLEETMGR.INI";

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && win::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// VALUE followed by the rest of a path, without doubling the backslash where they meet
// ("G:\" and "\word\x.exe" give "G:\word\x.exe").
std::string JoinAtSeparator(const std::string& value, const std::string& rest) {
  if (!value.empty() && value.back() == '\\' && StartsWith(rest, "\\")) return value + rest.substr(1);
  return value + rest;
}

// A drive letter and the rest of a path after the part it stands for; "X:" alone becomes "X:\".
std::string OnLetter(char letter, const std::string& rest) {
  return std::string(1, letter) + ":" + (rest.empty() ? "\\" : rest);
}

// The result goes into the caller's buffer only when it fits.
bool Commit(std::string* path, const std::string& result) {
  if (result.size() > kPathLimit) return false;
  *path = result;
  return true;
}

bool FileExists(const std::string& dosPath) {
  win::DWORD attributes = win::GetFileAttributes(dosPath);
  return attributes != win::INVALID_FILE_ATTRIBUTES && !(attributes & win::FILE_ATTRIBUTE_DIRECTORY);
}

std::string InDirectory(const std::string& directory, const std::string& name) {
  return directory + (!directory.empty() && directory.back() == '\\' ? "" : "\\") + name;
}

// The boot drive: COMSPEC up to its first "\", or up to and with its ":" when it has none.
std::string BootDrive() {
  std::string comspec;
  if (!win::GetEnvironmentVariable("COMSPEC", &comspec)) return std::string();
  size_t slash = comspec.find('\\');
  if (slash != std::string::npos) return comspec.substr(0, slash);
  size_t colon = comspec.find(':');
  return colon == std::string::npos ? comspec : comspec.substr(0, colon + 1);
}

// The agent's settings file for the mapping switch: the first that exists; empty for none.
std::string MappingSettingsFile() {
  std::string cwd = win::CurrentDirectoryDos();
  const std::string candidates[] = {
      InDirectory(cwd, "INSTALL.INI"),
      InDirectory(cwd, "WSAGENT.INI"),
      win::GetWindowsDirectory() + "\\WSAGENT\\WSAGENT.INI",
      BootDrive() + "\\WSAGENT\\WSAGENT.INI",
  };
  for (const std::string& file : candidates) {
    if (FileExists(file)) return file;
  }
  return std::string();
}

// A switch read as text and converted as a decimal number, as the settings files give it.
long ReadSwitch(const char* section, const std::string& file) {
  std::string value;
  win::GetPrivateProfileString(section, "EnableMapping", "1", &value, 260, file.c_str());
  return std::strtol(value.c_str(), nullptr, 10);
}

// The KEY=VALUE lines of a section of FLEETMGR.INI; a line without "=" or without a key maps
// nothing and is left out.
std::vector<MapTableEntry> ReadTable(const char* section) {
  std::string list;
  win::GetPrivateProfileSection(section, &list, kSectionLimit, kManagerFile);
  std::vector<MapTableEntry> table;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\0', start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    start = end + 1;
    size_t first = line.find_first_not_of(" \t");
    size_t eq = line.find('=');
    if (first == std::string::npos || eq == std::string::npos || eq <= first) continue;
    table.push_back({line.substr(first, eq - first), line.substr(eq + 1)});
  }
  return table;
}

const MapTableEntry* FirstMatch(const std::vector<MapTableEntry>& table, const std::string& path) {
  for (const MapTableEntry& entry : table) {
    if (StartsWithNoCase(path, entry.key)) return &entry;
  }
  return nullptr;
}

// Splits the transport form \\STATION\\rest or ::STATION::rest; false when path is not in it.
bool SplitTransportForm(const std::string& path, std::string* server, std::string* rest) {
  for (const char* separator : {"\\\\", "::"}) {
    if (!StartsWith(path, separator)) continue;
    size_t second = path.find(separator, 2);
    if (second == std::string::npos) continue;
    *server = path.substr(2, second - 2);
    *rest = path.substr(second + 2);
    return true;
  }
  return false;
}

// StreetTalk names begin with three backslashes; each family reads them its own way.
void ShortenStreetTalk(std::string* path) {
  if (!StartsWith(*path, "\\\\\\")) return;
  win::OSVERSIONINFO version;
  bool nt = win::GetVersionEx(&version) && version.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
  bool family95 = !nt && version.dwPlatformId == win::VER_PLATFORM_WIN32_WINDOWS;
  const std::string streetTalk = "\\\\\\StreetTalk\\";
  if (nt) {
    path->erase(0, 1);
  } else if (family95 && StartsWithNoCase(*path, streetTalk)) {
    *path = "\\\\" + path->substr(streetTalk.size());
  } else if (family95) {
    path->erase(0, 1);
  } else {
    path->erase(0, 3);
  }
}

std::string DriveRoot(char letter) { return std::string(1, letter) + ":\\"; }

// The network name of a connected letter, upper case, without a final backslash; empty when
// it cannot be read.
std::string NetworkNameOf(char letter) {
  std::string remote;
  win::DWORD length = win::MAX_PATH;
  if (win::WNetGetConnectionA(std::string(1, letter) + ":", &remote, &length) != win::ERROR_SUCCESS) return {};
  if (!remote.empty() && remote.back() == '\\') remote.pop_back();
  return UpperCased(remote.substr(0, kPathLimit));
}

// Whether path begins with name as a whole component ("\\SRV\DATA" is not in "\\SRV\DATA2").
bool BeginsWithComponent(const std::string& path, const std::string& name) {
  return !name.empty() && StartsWithNoCase(path, name) && (path.size() == name.size() || path[name.size()] == '\\');
}

// The prefixes of a network path to try a letter with: \\SERVER, \\SERVER\SHARE, ... and the
// whole path.
std::vector<std::string> ConnectionPrefixes(const std::string& path) {
  std::vector<std::string> prefixes;
  size_t begin = path.find_first_not_of('\\');
  if (begin == std::string::npos) return prefixes;
  for (size_t cut = path.find('\\', begin); cut != std::string::npos; cut = path.find('\\', cut + 1)) {
    prefixes.push_back(path.substr(0, cut));
  }
  prefixes.push_back(path);
  return prefixes;
}

// A StreetTalk name connects as its three backslashes and the text up to the next ":" or "\".
std::string RemoteNameFor(const std::string& path, const std::string& prefix) {
  if (!StartsWith(path, "\\\\\\")) return prefix;
  size_t end = path.find_first_of(":\\", 3);
  return path.substr(0, end);
}

}  // namespace

DriveMapping::DriveMapping() {
  m_letters.fill(LetterState::Free);
  for (char letter : {'A', 'B', 'C'}) m_letters[static_cast<size_t>(letter - 'A')] = LetterState::Unavailable;
}

void DriveMapping::LoadWhenNeeded() {
  if (!m_needsLoading) return;
  std::string settings = MappingSettingsFile();
  long agentSwitch = settings.empty() ? 1 : ReadSwitch("Variables", settings);
  long managerSwitch = ReadSwitch("Vantorix", kManagerFile);
  // A section that is empty or missing keeps the table there was.
  std::vector<MapTableEntry> toLetter = ReadTable("MapToLetter");
  if (!toLetter.empty()) m_toLetter = std::move(toLetter);
  std::vector<MapTableEntry> fromLetter = ReadTable("MapFromLetter");
  if (!fromLetter.empty()) m_fromLetter = std::move(fromLetter);
  m_enabled = agentSwitch != 0 && managerSwitch != 0;
  m_needsLoading = false;
}

bool DriveMapping::Enabled() {
  LoadWhenNeeded();
  return m_enabled;
}

const std::vector<MapTableEntry>& DriveMapping::ToLetterTable() {
  LoadWhenNeeded();
  return m_toLetter;
}

const std::vector<MapTableEntry>& DriveMapping::FromLetterTable() {
  LoadWhenNeeded();
  return m_fromLetter;
}

LetterState DriveMapping::Letter(char driveLetter) const {
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(driveLetter)));
  return upper >= 'A' && upper <= 'Z' ? m_letters[static_cast<size_t>(upper - 'A')] : LetterState::Unavailable;
}

void DriveMapping::SetNetworkCredentials(const std::optional<std::string>& user,
                                         const std::optional<std::string>& password) {
  m_credentials.user = user;
  m_credentials.password = password;
}

bool DriveMapping::MapToLetter(std::string* path, const std::string& station, bool mayConnect) {
  std::string p = *path;
  std::string server, rest;
  if (SplitTransportForm(p, &server, &rest)) {
    if (!station.empty() && !win::EqualNoCase(server, station)) return false;
    p = rest;
  }
  LoadWhenNeeded();
  if (!m_enabled || !StartsWith(p, "\\\\")) return Commit(path, p);
  if (const MapTableEntry* entry = FirstMatch(m_toLetter, p)) {
    p = JoinAtSeparator(entry->value, p.substr(entry->key.size()));
    if (!StartsWith(p, "\\\\")) return Commit(path, p);
  }
  ShortenStreetTalk(&p);
  // NetWare names a volume with a colon (\\SERVER\SYS:\PUBLIC); the share has none.
  if (size_t colon = p.find(':'); colon != std::string::npos) p.erase(colon, 1);
  if (MatchConnectedDrive(&p)) return Commit(path, p);
  if (!mayConnect) return false;
  std::string original = p;
  return ConnectFreeLetter(&p, original) && Commit(path, p);
}

bool DriveMapping::MatchConnectedDrive(std::string* path) {
  win::DWORD drives = win::GetLogicalDrives();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    LetterState& state = m_letters[static_cast<size_t>(letter - 'A')];
    if (!(drives & (1u << (letter - 'A')))) continue;
    if (state == LetterState::Free) state = LetterState::Unavailable;
    if (win::GetDriveType(DriveRoot(letter)) != win::DRIVE_REMOTE) continue;
    std::string name = NetworkNameOf(letter);
    std::string bare = name.substr(std::min(name.size(), name.find_first_not_of('\\')));
    for (const std::string& candidate : {name, bare}) {
      if (!BeginsWithComponent(*path, candidate)) continue;
      if (!win::GetVolumeInformationA(DriveRoot(letter), nullptr, nullptr, nullptr, nullptr, nullptr)) continue;
      *path = OnLetter(static_cast<char>(std::tolower(static_cast<unsigned char>(letter))), path->substr(candidate.size()));
      return true;
    }
  }
  return false;
}

bool DriveMapping::ConnectFreeLetter(std::string* path, const std::string& original) {
  auto nextFree = [this](char below) -> char {
    for (char letter = static_cast<char>(below - 1); letter >= 'A'; --letter) {
      if (m_letters[static_cast<size_t>(letter - 'A')] == LetterState::Free) return letter;
    }
    return 0;
  };
  char letter = nextFree('Z' + 1);
  if (!letter) return false;
  const char* password = m_credentials.password ? m_credentials.password->c_str() : nullptr;
  const char* user = m_credentials.user ? m_credentials.user->c_str() : nullptr;
  for (const std::string& prefix : ConnectionPrefixes(original)) {
    if (prefix.size() > win::MAX_PATH) return false;
    win::NETRESOURCE resource;
    resource.lpRemoteName = RemoteNameFor(original, prefix);
    win::DWORD rc = win::ERROR_ALREADY_ASSIGNED;
    while (rc == win::ERROR_ALREADY_ASSIGNED) {
      resource.lpLocalName = std::string(1, letter) + ":";
      rc = win::WNetAddConnection2A(resource, password, user, 0);
      if (rc == win::ERROR_ALREADY_ASSIGNED && !(letter = nextFree(letter))) return false;
    }
    if (rc != win::ERROR_SUCCESS) continue;
    m_letters[static_cast<size_t>(letter - 'A')] = LetterState::ConnectedByAgent;
    if (!m_servers.EnsureConnection(original, m_credentials)) return false;
    *path = OnLetter(letter, original.substr(prefix.size()));
    return true;
  }
  return false;
}

bool DriveMapping::MapFromLetter(std::string* path, const std::string& station) {
  LoadWhenNeeded();
  std::string p = *path;
  if (!m_enabled || p.find(':') != 1) return true;
  if (const MapTableEntry* entry = FirstMatch(m_fromLetter, p)) {
    p = JoinAtSeparator(entry->value, p.substr(entry->key.size()));
    if (p.find(':') != 1) return Commit(path, p);
  }
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
  if (letter < 'A' || letter > 'Z') return false;
  if (win::GetDriveType(DriveRoot(letter)) == win::DRIVE_REMOTE) {
    std::string name = NetworkNameOf(letter);
    if (!name.empty()) {
      // StreetTalk names come back without their backslashes and get them again.
      bool oneBackslash = name[0] == '\\' && (name.size() < 2 || name[1] != '\\');
      bool streetTalk = name.find('@') != std::string::npos && !StartsWith(name, "\\\\\\");
      std::string prefix = name[0] != '\\' ? "\\\\\\" : (oneBackslash || streetTalk) ? "\\" : "";
      return Commit(path, prefix + name + p.substr(2));
    }
  }
  if (station.empty()) return Commit(path, p);
  return Commit(path, "\\\\" + station + "\\\\" + p);
}

bool DriveMapping::DisconnectAgentDrives() {
  LoadWhenNeeded();
  if (!m_enabled) return true;
  bool all = true;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    LetterState& state = m_letters[static_cast<size_t>(letter - 'A')];
    if (state != LetterState::ConnectedByAgent) continue;
    std::string local = std::string(1, letter) + ":";
    std::string remote;
    win::DWORD length = win::MAX_PATH;
    win::DWORD rc = win::WNetGetConnectionA(local, &remote, &length);
    if (rc == win::ERROR_SUCCESS) rc = win::WNetCancelConnection2A(local, 0, true);
    // A letter someone else disconnected is free again; one that would not go is tried next time.
    if (rc == win::ERROR_SUCCESS || rc == win::ERROR_NOT_CONNECTED) state = LetterState::Free;
    all = all && rc == win::ERROR_SUCCESS;
  }
  return all;
}

namespace {

std::unique_ptr<DriveMapping>& ProcessMapping() {
  static std::unique_ptr<DriveMapping> mapping;
  return mapping;
}

}  // namespace

DriveMapping& TheDriveMapping() {
  std::unique_ptr<DriveMapping>& mapping = ProcessMapping();
  if (!mapping) mapping = std::make_unique<DriveMapping>();
  return *mapping;
}

void ResetDriveMapping() { ProcessMapping().reset(); }

}  // namespace agent
