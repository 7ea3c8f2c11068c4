// File search over one directory, matched with the DOS wildcard rules.
#include "platform/find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/posix/fs_posix.h"
#include "platform/posix/posix.h"
#include "platform/wildcard.h"

namespace win {

namespace {

constexpr DWORD kFilteredBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

// The directory part of a pattern (as a path to resolve) and its last name.
void SplitPattern(const std::string& pattern, std::string* dir, std::string* name) {
  size_t sep = pattern.find_last_of("\\/");
  size_t cut = sep != std::string::npos ? sep + 1 : (pattern.size() >= 2 && pattern[1] == ':') ? 2 : 0;
  *dir = cut ? pattern.substr(0, cut) : std::string(1, '.');
  *name = pattern.substr(cut);
}

// Host names that no DOS path could reach are not shown: forbidden characters, and a trailing
// dot or blank, which path folding drops.
bool DosVisible(const std::string& name) {
  bool dots = name == "." || name == "..";
  if (!dots && (name.back() == '.' || name.back() == ' ')) return false;
  return std::none_of(name.begin(), name.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c < 32 || std::string_view("<>:\"|?*\\").find(ch) != std::string_view::npos;
  });
}

// The entry for one name of the directory; false when it is not shown (gone, or a link that
// leads out of the drive or nowhere).
bool EntryOf(const std::string& dirHost, const std::string& name, const std::string& realRoot, FindData* out) {
  std::string host = dirHost + "/" + name;
  // One status read for a plain entry; only a link is checked and then followed.
  detail::HostInfo info;
  if (!detail::StatEntry(host, &info)) return false;
  if (S_ISLNK(info.mode) &&
      (!detail::IsUnderHost(detail::RealPath(host), realRoot) || !detail::StatHost(host, &info))) {
    return false;
  }
  out->dwFileAttributes = detail::AttributesOf(host, info);
  out->ftCreationTime = info.creation;
  out->ftLastAccessTime = info.access;
  out->ftLastWriteTime = info.write;
  out->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(info.size);
  out->cFileName = name;
  out->cAlternateFileName.clear();
  return true;
}

// "." and ".." first, then by name without case.
bool NameOrder(const std::string& a, const std::string& b) {
  auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
  });
}

bool ListOrder(const FindData& a, const FindData& b) { return NameOrder(a.cFileName, b.cFileName); }

// Whether a listed entry is a directory, from the entry's type where the host gives one; false
// when it is not shown (a link that leads out of the drive or nowhere, or gone).
bool ListedEntry(const std::string& dirHost, const dirent& e, const std::string& realRoot, bool* isDirectory) {
  if (e.d_type == DT_DIR || e.d_type == DT_REG) {
    *isDirectory = e.d_type == DT_DIR;
    return true;
  }
  const std::string host = dirHost + "/" + e.d_name;
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode) && (!detail::IsUnderHost(detail::RealPath(host), realRoot) || ::stat(host.c_str(), &st) != 0)) {
    return false;
  }
  *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool ReadMatches(const ResolvedPath& dir, const std::string& name, std::vector<FindData>* out) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.host.c_str()), &::closedir);
  if (!d) return detail::Fail(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_PATH_NOT_FOUND);
  bool atRoot = dir.dos.size() == dir.rootDos.size();
  std::string realRoot = detail::RealPath(dir.rootHost);
  while (dirent* e = ::readdir(d.get())) {
    std::string entry = e->d_name;
    bool dots = entry == "." || entry == "..";
    if ((dots && atRoot) || !DosVisible(entry) || entry.size() >= MAX_PATH || !MatchWildcard(name, entry)) continue;
    FindData data;
    if (EntryOf(dir.host, entry, realRoot, &data)) out->push_back(std::move(data));
  }
  std::sort(out->begin(), out->end(), ListOrder);
  return !out->empty() || detail::Fail(ERROR_FILE_NOT_FOUND);
}

// All matches of a pattern, for both search forms.
bool Search(const std::string& pattern, std::vector<FindData>* out) {
  if (detail::FaultFires("FindFirstFile", pattern)) return false;
  std::string dirDos, name;
  SplitPattern(pattern, &dirDos, &name);
  if (name.empty()) return detail::Fail(ERROR_FILE_NOT_FOUND);
  ResolvedPath dir;
  if (!ResolvePath(dirDos, &dir)) return false;
  detail::HostInfo info;
  if (!detail::StatHost(dir.host, &info) || !info.isDir) return detail::Fail(ERROR_PATH_NOT_FOUND);
  return ReadMatches(dir, name, out);
}

}  // namespace

bool FindHandle::Next(FindData* data) {
  if (m_next >= m_entries.size()) return false;
  *data = m_entries[m_next++];
  return true;
}

void FindHandle::Close() {
  m_entries.clear();
  m_next = 0;
  m_open = false;
}

FindHandle FindFirstFile(const std::string& pattern, FindData* data) {
  std::vector<FindData> entries;
  if (!Search(pattern, &entries)) return {};
  FindHandle find(std::move(entries));
  find.Next(data);
  SetLastError(ERROR_SUCCESS);
  return find;
}

bool FindNextFile(FindHandle& find, FindData* data) {
  if (!find) return detail::Fail(ERROR_INVALID_HANDLE);
  return find.Next(data) || detail::Fail(ERROR_NO_MORE_FILES);
}

bool FindClose(FindHandle& find) {
  if (!find) return detail::Fail(ERROR_INVALID_HANDLE);
  find.Close();
  return true;
}

bool ListDirectory(const std::string& directory, std::vector<DirectoryEntry>* entries) {
  entries->clear();
  if (detail::FaultFires("ListDirectory", directory)) return false;
  ResolvedPath dir;
  if (!ResolvePath(directory, &dir)) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.host.c_str()), &::closedir);
  if (!d) return detail::Fail(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_PATH_NOT_FOUND);
  const std::string realRoot = detail::RealPath(dir.rootHost);
  while (dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    DirectoryEntry entry;
    if (name == "." || name == ".." || !DosVisible(name) || name.size() >= MAX_PATH ||
        !ListedEntry(dir.host, *e, realRoot, &entry.isDirectory)) {
      continue;
    }
    entry.name = name;
    entries->push_back(std::move(entry));
  }
  std::sort(entries->begin(), entries->end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return NameOrder(a.name, b.name); });
  SetLastError(ERROR_SUCCESS);
  return true;
}

std::vector<FindData> FindFiles(const std::string& pattern, DWORD attributeFilter) {
  std::vector<FindData> entries, kept;
  if (!Search(pattern, &entries)) return {};
  for (FindData& e : entries) {
    bool dots = e.cFileName == "." || e.cFileName == "..";
    if (!dots && !(e.dwFileAttributes & kFilteredBits & ~attributeFilter)) kept.push_back(std::move(e));
  }
  SetLastError(kept.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
  return kept;
}

}  // namespace win
