// SearchSoftwareEntries: the directories of the [Software] entries, found on the fixed drives.
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/methods/variable_names.h"
#include "agent/methods/variable_table.h"
#include "agent/state/agent_settings.h"
#include "platform/drive.h"
#include "platform/filesys.h"
#include "platform/find.h"
#include "platform/profile.h"

namespace agent {

namespace {

struct SoftwareEntry {
  std::string name;
  std::string directory;  // empty: not found
  std::string file;
};

// NAME=DIRECTORY,FILE lines of [Software]; lines without a comma are left alone.
std::vector<SoftwareEntry> ReadEntries(const std::string& settingsFile) {
  std::string list;
  win::GetPrivateProfileSection("Software", &list, 65536, settingsFile.c_str());
  std::vector<SoftwareEntry> entries;
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\0', at);
    const std::string line = list.substr(at, end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    const size_t eq = line.find('=');
    const size_t comma = line.find(',', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || comma == std::string::npos) continue;
    entries.push_back({line.substr(0, eq), line.substr(eq + 1, comma - eq - 1), line.substr(comma + 1)});
  }
  return entries;
}

bool FileIn(const std::string& directory, const std::string& file) {
  std::string path = directory;
  if (!path.empty() && path.back() != '\\') path += '\\';
  return win::GetFileAttributes(path + file) != win::INVALID_FILE_ATTRIBUTES;
}

// Walks a drive depth first, directories in name order, until nothing is missing.
class DriveSearch {
 public:
  explicit DriveSearch(std::vector<SoftwareEntry>& entries) : m_entries(entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].directory.empty()) m_missing[UpperCased(entries[i].file)].push_back(i);
    }
  }
  bool Done() const { return m_missing.empty(); }

  void Walk(const std::string& directory) {
    std::vector<std::string> subdirectories;
    win::FindData data;
    win::FindHandle find = win::FindFirstFile(directory + "\\*", &data);
    for (bool more = static_cast<bool>(find); more && !Done(); more = win::FindNextFile(find, &data)) {
      if (data.cFileName.empty() || data.cFileName[0] == '.') continue;
      if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) {
        subdirectories.push_back(data.cFileName);
      } else {
        Found(directory, data.cFileName);
      }
    }
    for (const std::string& sub : subdirectories) {
      if (Done()) return;
      Walk(directory + "\\" + sub);
    }
  }

 private:
  void Found(const std::string& directory, const std::string& file) {
    auto it = m_missing.find(UpperCased(file));
    if (it == m_missing.end()) return;
    for (size_t i : it->second) {
      m_entries[i].directory = RootForm(directory);
      m_entries[i].file = file;
    }
    m_missing.erase(it);
  }

  std::vector<SoftwareEntry>& m_entries;
  std::unordered_map<std::string, std::vector<size_t>> m_missing;  // upper-case file name -> entries
};

}  // namespace

void VariableTable::SearchSoftwareEntries() {
  const std::string file = Settings().settingsFile;
  std::vector<SoftwareEntry> entries = ReadEntries(file);
  bool missing = false;
  for (SoftwareEntry& e : entries) {
    if (!e.directory.empty() && !FileIn(e.directory, e.file)) e.directory.clear();
    missing = missing || e.directory.empty();
  }
  if (missing) {
    DriveSearch search(entries);
    const win::DWORD drives = win::GetLogicalDrives();
    for (char letter = 'A'; letter <= 'Z' && !search.Done(); ++letter) {
      const std::string root = std::string(1, letter) + ":";
      if ((drives & (1u << (letter - 'A'))) == 0 || win::GetDriveType(root + "\\") != win::DRIVE_FIXED) continue;
      search.Walk(root);
    }
  }
  for (const SoftwareEntry& e : entries) {
    if (e.directory.empty()) {
      win::WritePrivateProfileString("Software", e.name.c_str(), nullptr, file.c_str());
      win::WritePrivateProfileString("Variables", e.name.c_str(), "", file.c_str());
    } else {
      win::WritePrivateProfileString("Software", e.name.c_str(), (e.directory + "," + e.file).c_str(), file.c_str());
    }
  }
}

}  // namespace agent
