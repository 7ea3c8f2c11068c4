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
  struct stat lst;
  if (::lstat(host.c_str(), &lst) != 0) return false;
  if (S_ISLNK(lst.st_mode) && !detail::IsUnderHost(detail::RealPath(host), realRoot)) return false;
  detail::HostInfo info;
  if (!detail::StatHost(host, &info)) return false;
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
bool ListOrder(const FindData& a, const FindData& b) {
  auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
  if (rank(a.cFileName) != rank(b.cFileName)) return rank(a.cFileName) < rank(b.cFileName);
  return std::lexicographical_compare(a.cFileName.begin(), a.cFileName.end(), b.cFileName.begin(), b.cFileName.end(),
                                      [](char x, char y) {
                                        return std::toupper(static_cast<unsigned char>(x)) <
                                               std::toupper(static_cast<unsigned char>(y));
                                      });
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
