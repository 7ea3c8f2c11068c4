// Path pieces of the local file operations.
#include "agent/methods/local_path.h"

#include "platform/filesys.h"
#include "platform/path.h"

namespace agent::localpath {

// Splits, joins and tests backslash paths for the file operations. The attribute tests all go
// through Attributes, and nothing here keeps state.
void SplitDirectory(const std::string& path, std::string* directory, std::string* name) {
  size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos) {
    directory->clear();
    *name = path;
    return;
  }
  // The root keeps its "\", since "C:" alone means the drive's current directory.
  bool afterDriveColon = slash == 2 && path[1] == ':';
  *directory = path.substr(0, afterDriveColon ? slash + 1 : slash);
  *name = path.substr(slash + 1);
}

std::string Join(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '\\' ? directory + name : directory + "\\" + name;
}

bool HasWildcard(const std::string& path) { return path.find_first_of("*?") != std::string::npos; }

win::DWORD Attributes(const std::string& path) { return win::GetFileAttributes(path); }

bool Exists(const std::string& path) { return Attributes(path) != win::INVALID_FILE_ATTRIBUTES; }

bool IsDirectory(const std::string& path) {
  win::DWORD attributes = Attributes(path);
  // The invalid value has every bit set, so the directory bit alone would make a missing path a
  // directory.
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY);
}

std::string FullPath(const std::string& path) {
  std::string full;
  return win::GetFullPathName(path, &full) ? full : path;
}

bool StartsWithDirectory(const std::string& fullPath, const std::string& directory) {
  std::string dir = directory;
  while (!dir.empty() && dir.back() == '\\') dir.pop_back();
  // An entry of nothing but "\" would otherwise match each path that starts with one.
  if (dir.empty()) return false;
  // With "\" on both ends only whole names match: "C:\APP" covers itself and "C:\APP\X", not
  // "C:\APPS".
  std::string path = fullPath + "\\";
  dir += "\\";
  return path.size() >= dir.size() && win::EqualNoCase(path.substr(0, dir.size()), dir);
}

}  // namespace agent::localpath
