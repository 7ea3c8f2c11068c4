// The station's protected directories (security/access.txt: full DOS path TAB allowed names,
// comma-separated) and the check the file functions make with the thread's account.
#include "platform/posix/access.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "platform/account.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/posix/account_store.h"
#include "platform/posix/posix.h"
#include "platform/security.h"
#include "platform/station.h"
#include "platform/sysinfo.h"

namespace win {

namespace {

// Decides whether an account may change a path that lies in a protected directory, and keeps the
// list of those directories. ProtectDirectory and UnprotectDirectory edit the store under its
// lock, while the checks read it through one cache shared by the whole process. ChangeRefused and
// OpenRefused both end in MayChangePath, which compares full paths as text without regard to case,
// so entries are folded before they are stored.
constexpr const char* kStore = "access.txt";

ProtectedDirectory Parse(const std::string& line) {
  std::vector<std::string> f = detail::SplitFields(line, '\t');
  // A line without a tab still gets a second field. An empty one must become an empty list,
  // because SplitFields would return one empty name for it.
  f.resize(2);
  return {f[0], f[1].empty() ? std::vector<std::string>() : detail::SplitFields(f[1], ',')};
}

// The protected directories, read again only when the file changed (checked with one stat).
class AccessCache {
 public:
  std::vector<ProtectedDirectory> Current() {
    const std::string path = detail::SecurityFilePath(kStore);
    struct stat st {};
    const bool exists = !path.empty() && ::stat(path.c_str(), &st) == 0;
    std::lock_guard<std::mutex> lock(m_lock);
    // The stamp is taken before the file is read, so a change that lands in between leaves an
    // older stamp behind and the next call reads again.
    const Stamp stamp{path, exists, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (!(stamp == m_stamp)) {
      m_entries.clear();
      std::vector<std::string> lines;
      if (exists && detail::ReadSecurityLines(kStore, &lines))
        for (const std::string& line : lines) m_entries.push_back(Parse(line));
      m_stamp = stamp;
    }
    // Returns a copy, so callers can walk the entries after the lock is released.
    return m_entries;
  }

 private:
  struct Stamp {
    std::string path;
    bool exists = false;
    ino_t ino = 0;
    off_t size = 0;
    time_t sec = 0;
    long nsec = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::mutex m_lock;
  // A nanosecond value of -1 matches no real stamp, so the first call always fills the cache.
  Stamp m_stamp{"", false, 0, 0, 0, -1};
  std::vector<ProtectedDirectory> m_entries;
};

AccessCache& Cache() {
  static AccessCache cache;
  return cache;
}

// The prefix must end at a path boundary: "C:\Data" (7 characters) holds "C:\Data\x", where
// path[7] is a backslash, but not "C:\Database". A root such as "C:\" already ends in one.
bool Holds(const std::string& dir, const std::string& path) {
  if (path.size() < dir.size() || !EqualNoCase(path.substr(0, dir.size()), dir)) return false;
  return path.size() == dir.size() || dir.back() == '\\' || path[dir.size()] == '\\';
}

bool Allows(const ProtectedDirectory& entry, const std::string& account) {
  return std::any_of(entry.allowed.begin(), entry.allowed.end(),
                     [&](const std::string& name) { return AccountIsOrBelongsTo(account, name); });
}

// Drops trailing backslashes so that "C:\Data\" and "C:\Data" give the same entry; the length
// limit of 3 keeps the root "C:\" whole.
bool Folded(const std::string& dosPath, std::string* full) {
  if (!GetFullPathName(dosPath, full)) return false;
  while (full->size() > 3 && full->back() == '\\') full->pop_back();
  return true;
}

bool RefusedFull(const std::string& full) {
  if (MayChangePath(full)) return false;
  detail::Fail(ERROR_ACCESS_DENIED);
  return true;
}

}  // namespace

bool ProtectDirectory(const std::string& dosPath, const std::vector<std::string>& allowed) {
  std::string full;
  if (!Folded(dosPath, &full)) return detail::Fail(ERROR_INVALID_NAME);
  // Tab, comma and line ends separate fields, names and entries in the store, so a name containing
  // one would be read back as something else.
  for (const std::string& name : allowed)
    if (name.empty() || name.find_first_of("\t,\r\n") != std::string::npos) return detail::Fail(ERROR_INVALID_NAME);
  return detail::UpdateSecurityLines(kStore, [&](std::vector<std::string>& lines) {
    // Removing the old entry first makes a second call for the same directory replace its list. An
    // empty list is stored too, and then no account is allowed.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return EqualNoCase(Parse(line).dosPath, full); }),
                lines.end());
    lines.push_back(full + "\t" + detail::JoinFields(allowed, ','));
    return true;
  });
}

bool UnprotectDirectory(const std::string& dosPath) {
  std::string full;
  if (!Folded(dosPath, &full)) return detail::Fail(ERROR_INVALID_NAME);
  return detail::UpdateSecurityLines(kStore, [&](std::vector<std::string>& lines) {
    const size_t before = lines.size();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return EqualNoCase(Parse(line).dosPath, full); }),
                lines.end());
    // Returning false when nothing was removed also keeps the file from being rewritten.
    return lines.size() != before || detail::Fail(ERROR_FILE_NOT_FOUND);
  });
}

std::vector<ProtectedDirectory> ListProtectedDirectories() { return Cache().Current(); }

// Each entry that holds the path must allow the account, so being allowed in a nested directory
// does not override a protected parent. With no entries the account is not even looked up.
bool MayChangePath(const std::string& fullDosPath) {
  const std::vector<ProtectedDirectory> entries = Cache().Current();
  if (entries.empty()) return true;
  std::string account;
  if (!GetUserName(&account)) return false;
  for (const ProtectedDirectory& entry : entries)
    if (Holds(entry.dosPath, fullDosPath) && !Allows(entry, account)) return false;
  return true;
}

namespace detail {

bool ChangeRefused(const std::string& dosPath) {
  std::string full;
  return Folded(dosPath, &full) && RefusedFull(full);
}

bool OpenRefused(const std::string& fullDosPath, DWORD access, DWORD disposition) {
  // OPEN_ALWAYS counts even for a reader because it creates a file that does not exist yet.
  const bool changes = (access & GENERIC_WRITE) || disposition == CREATE_NEW || disposition == CREATE_ALWAYS ||
                       disposition == OPEN_ALWAYS || disposition == TRUNCATE_EXISTING;
  return changes && !fullDosPath.empty() && RefusedFull(fullDosPath);
}

}  // namespace detail

}  // namespace win
