// File search: FindFirstFile / FindNextFile over a pattern with "*" and "?", and FindFiles, the
// same with an attribute filter in one call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/filetime.h"

namespace win {

struct WIN32_FIND_DATA {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  std::string cFileName;           // name as on disk (at most MAX_PATH - 1 characters)
  std::string cAlternateFileName;  // always empty: the station has no 8.3 names

  std::uint64_t FileSize() const { return (static_cast<std::uint64_t>(nFileSizeHigh) << 32) | nFileSizeLow; }
};
using FindData = WIN32_FIND_DATA;

// An open search. Move-only; the entries are read when the search starts.
class FindHandle {
 public:
  FindHandle() = default;
  explicit FindHandle(std::vector<FindData> entries) : m_entries(std::move(entries)), m_open(true) {}
  FindHandle(FindHandle&& other) noexcept { *this = std::move(other); }
  FindHandle& operator=(FindHandle&& other) noexcept {
    m_entries = std::move(other.m_entries);
    m_next = other.m_next;
    m_open = other.m_open;
    other.Close();
    return *this;
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;

  explicit operator bool() const { return m_open; }
  // The next entry; false at the end.
  bool Next(FindData* data);
  void Close();

 private:
  std::vector<FindData> m_entries;
  size_t m_next = 0;
  bool m_open = false;
};

// Starts a search: pattern is a directory path and a last name with "*" and "?" (see
// MatchWildcard). *data gets the first match. Entries come "." and ".." first (not in a drive
// root, as on Windows), then by name without case. A link that leads out of the drive is not
// followed: it is left out. An empty handle on failure: 2 when nothing matches, 3 when the
// directory does not exist, path errors.
FindHandle FindFirstFile(const std::string& pattern, FindData* data);
// The next match; false with ERROR_NO_MORE_FILES (18) at the end, 6 for a closed handle.
bool FindNextFile(FindHandle& find, FindData* data);
bool FindClose(FindHandle& find);

// Every match of pattern (without "." and "..") that the filter lets through: an entry with
// FILE_ATTRIBUTE_HIDDEN, _SYSTEM or _DIRECTORY comes only when the filter has each of those
// bits it carries; other entries always come (read-only and archive do not filter). Empty with
// the last error of FindFirstFile, or 2 when the filter left nothing; ERROR_SUCCESS otherwise.
std::vector<FindData> FindFiles(const std::string& pattern, DWORD attributeFilter);

// One entry of ListDirectory.
struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
};

// The entries of a directory (without "." and ".."), by name without case, for walks that need
// only names: unlike FindFirstFile it reads no entry's attributes, size or times, so a tree is
// walked at the cost of reading its directories. The same entries are left out as by
// FindFirstFile (names no DOS path reaches, links that lead out of the drive). False with 3
// when the directory does not exist, path errors; an empty directory is true with no entries.
bool ListDirectory(const std::string& directory, std::vector<DirectoryEntry>* entries);

}  // namespace win
