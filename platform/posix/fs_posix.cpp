// Host file facts in Windows terms and the user.DOSATTRIB xattr ("0x" and lower-case hex text).
#include "platform/posix/fs_posix.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/faults.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/posix/posix.h"

namespace win::detail {

namespace {

constexpr const char* kDosAttrib = "user.DOSATTRIB";
// 369 years with 89 leap days are 134,774 days, and 134,774 * 86,400 = 11,644,473,600 seconds.
constexpr std::int64_t kUnixEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01

// Turns one statx result into a HostInfo, so the lookups by name, by descriptor and of a link
// itself all yield the same facts.
void FillFromStatx(const struct statx& sx, HostInfo* info) {
  info->isDir = S_ISDIR(sx.stx_mode);
  info->mode = sx.stx_mode;
  info->size = info->isDir ? 0 : sx.stx_size;
  info->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  info->ino = sx.stx_ino;
  auto toFt = [](const struct statx_timestamp& t) {
    return FileTimeFromTimespec(timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
  };
  info->access = toFt(sx.stx_atime);
  info->write = toFt(sx.stx_mtime);
  // The mask tells which fields the kernel filled. Without STATX_BTIME the birth time is still the
  // zero of the initialiser and would read as 1970, so the write time stands in.
  info->creation = (sx.stx_mask & STATX_BTIME) ? toFt(sx.stx_btime) : info->write;
}

// The flags choose what is looked at: 0 follows links, AT_SYMLINK_NOFOLLOW stays at the link, and
// AT_EMPTY_PATH with an empty path takes dirfd itself. On failure info is left as it was and errno
// is statx's.
bool StatAt(int dirfd, const char* path, int flags, HostInfo* info) {
  struct statx sx {};
  if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  FillFromStatx(sx, info);
  return true;
}

// "0x22" gives 0x22, which is HIDDEN (0x2) and ARCHIVE (0x20). Three characters are the least that
// hold a digit, and strtoul stops at the first character that is not hexadecimal.
DWORD ParseDosAttrib(const char* text, ssize_t len) {
  if (len < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;  // other forms: none
  std::string hex(text + 2, static_cast<size_t>(len - 2));
  return static_cast<DWORD>(std::strtoul(hex.c_str(), nullptr, 16));
}

// The descriptor of a "/proc/self/fd/N" name (how callers name an open file), else -1. Its xattr
// is reached through the descriptor: no name to look up, in /proc or anywhere else.
int DescriptorOf(const std::string& host) {
  static constexpr std::string_view kPrefix = "/proc/self/fd/";
  // With <= the bare prefix, which has no number, is refused as well.
  if (host.size() <= kPrefix.size() || host.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
  int fd = 0;
  for (size_t i = kPrefix.size(); i < host.size(); ++i) {
    // The bound is tested before the multiplication: at most 100000000 * 10 + 9 = 1000000009,
    // which still fits an int. A further path component such as "3/x" fails on its slash.
    if (host[i] < '0' || host[i] > '9' || fd > 100000000) return -1;
    fd = fd * 10 + (host[i] - '0');
  }
  return fd;
}

ssize_t GetDosAttribText(const std::string& host, char* buf, size_t size) {
  const int fd = DescriptorOf(host);
  return fd >= 0 ? ::fgetxattr(fd, kDosAttrib, buf, size) : ::getxattr(host.c_str(), kDosAttrib, buf, size);
}

DWORD ReadDosAttrib(const std::string& host) {
  char buf[64];
  // getxattr does not terminate what it stores, so one byte is held back for the NUL. A value
  // longer than 63 bytes fails with ERANGE and reads as no bits.
  ssize_t n = GetDosAttribText(host, buf, sizeof(buf) - 1);
  if (n <= 0) return 0;
  buf[n] = '\0';
  return ParseDosAttrib(buf, n);
}

}  // namespace

bool StatHost(const std::string& host, HostInfo* info) { return StatAt(AT_FDCWD, host.c_str(), 0, info); }

bool StatFd(int fd, HostInfo* info) { return StatAt(fd, "", AT_EMPTY_PATH, info); }

bool StatEntry(const std::string& host, HostInfo* info) {
  return StatAt(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, info);
}

// A tick is 100 ns. One second and 500 ns after 1970 gives (1 + 11644473600) * 10000000 + 5 =
// 116444736010000005. A time before 1601 would be negative and turn into a huge unsigned value, so
// it becomes 0.
FILETIME FileTimeFromTimespec(const timespec& ts) {
  std::int64_t ticks = (static_cast<std::int64_t>(ts.tv_sec) + kUnixEpochSeconds) * 10'000'000 + ts.tv_nsec / 100;
  return FileTimeFromTicks(ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks));
}

// The inverse of FileTimeFromTimespec: 116444736010000005 gives second 1 and 5 * 100 = 500 ns.
// Before 1970 the seconds go negative while the nanoseconds stay positive: one tick earlier than
// 1970 is second -1 with 999999900 ns.
timespec TimespecFromFileTime(const FILETIME* ft) {
  if (!ft) return timespec{0, UTIME_OMIT};
  std::int64_t ticks = static_cast<std::int64_t>(FileTimeTicks(*ft));
  std::int64_t secs = ticks / 10'000'000 - kUnixEpochSeconds;
  return timespec{static_cast<time_t>(secs), static_cast<long>(ticks % 10'000'000 * 100)};
}

// Combines two sources: the xattr holds the bits POSIX has no place for, and the mode tells
// whether a file is read-only. A file of mode 0444 with "0x22" stored gives 0x23.
DWORD AttributesOf(const std::string& host, const HostInfo& info) {
  DWORD stored = ReadDosAttrib(host);
  DWORD attrs = stored & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (info.isDir) {
    // A directory's read-only bit comes from the xattr, because the write permission of a host
    // directory governs changes to its entries and means something else.
    attrs |= FILE_ATTRIBUTE_DIRECTORY | (stored & FILE_ATTRIBUTE_READONLY);
  } else if (!(info.mode & S_IWUSR)) {
    attrs |= FILE_ATTRIBUTE_READONLY;
  }
  // NORMAL is valid only when no other attribute is set, so it is returned alone and never mixed
  // in.
  return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

namespace {

// The longest text is "0x" with eight digits, 10 characters and a NUL, so it fits. The length
// returned leaves out the NUL, which therefore is not stored.
int DosAttribText(DWORD bits, char (&text)[16]) { return std::snprintf(text, sizeof(text), "0x%x", bits); }

// Reads errno, so it must follow the xattr call with nothing in between that could change it. A
// file system without xattrs counts as success.
bool XattrWritten(int rc) {
  if (rc != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) rc = 0;
  return rc == 0 || FailWithErrno(errno);
}

}  // namespace

bool WriteNewDosAttrib(int fd, DWORD bits) {
  if (bits == 0) return true;
  char text[16];
  const int len = DosAttribText(bits, text);
  return XattrWritten(::fsetxattr(fd, kDosAttrib, text, static_cast<size_t>(len), 0));
}

bool WriteDosAttrib(const std::string& host, DWORD bits) {
  const int fd = DescriptorOf(host);
  int rc;
  // No bits are kept as no xattr at all. ENODATA means there was none to remove, which is the
  // state wanted.
  if (bits == 0) {
    rc = fd >= 0 ? ::fremovexattr(fd, kDosAttrib) : ::removexattr(host.c_str(), kDosAttrib);
    if (rc != 0 && errno == ENODATA) rc = 0;
  } else {
    char text[16];
    int len = DosAttribText(bits, text);
    if (fd >= 0) {
      // An open file often has the value already (a copy gives its target the ARCHIVE its
      // creation wrote): a read is far cheaper than a journalled write of the same bytes.
      char old[16];
      ssize_t n = ::fgetxattr(fd, kDosAttrib, old, sizeof old);
      // A failed read gives -1, which never equals len, so a missing or overlong old value goes on
      // to the write.
      if (n == len && std::memcmp(old, text, static_cast<size_t>(len)) == 0) return true;
      rc = ::fsetxattr(fd, kDosAttrib, text, static_cast<size_t>(len), 0);
    } else {
      rc = ::setxattr(host.c_str(), kDosAttrib, text, static_cast<size_t>(len), 0);
    }
  }
  return XattrWritten(rc);
}

bool StatExisting(const std::string& dosPath, ResolvedPath* path, HostInfo* info) {
  if (!ResolvePath(dosPath, path)) return false;
  if (StatHost(path->host, info)) return true;
  // Only a missing name needs the second look that tells a missing file from a missing directory;
  // other errors are translated as they are.
  return errno == ENOENT || errno == ENOTDIR ? FailMissing(path->host) : FailWithErrno(errno);
}

std::string RealPath(const std::string& host) {
  char buf[PATH_MAX];
  return ::realpath(host.c_str(), buf) ? std::string(buf) : std::string();
}

// The character after the prefix must be a slash: with root "/srv/a", "/srv/a/b" is under it and
// "/srv/ab" is not. Root "/" already ends in the slash and needs its own case. Any other root must
// come without a trailing slash, and an empty root contains nothing.
bool IsUnderHost(const std::string& path, const std::string& root) {
  if (root.empty() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

bool FailMissing(const std::string& host) {
  size_t slash = host.find_last_of('/');
  struct stat st;
  // For "/x" the slash is at 0 and one character is kept, so the parent is "/" and not an empty
  // string. A name without a slash counts as having no directory.
  bool parentIsDir = slash != std::string::npos && ::stat(host.substr(0, slash ? slash : 1).c_str(), &st) == 0 &&
                     S_ISDIR(st.st_mode);
  return Fail(parentIsDir ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
}

bool FaultFires(const char* operation, const std::string& dosPath, std::string* full) {
  std::string folded;
  // A path that does not fold may set the last error. It is put back so that asking about a fault
  // leaves no trace for the caller.
  DWORD saved = GetLastError();
  if (!FoldDosPath(dosPath, &folded)) folded.clear();
  SetLastError(saved);
  bool fires = faults::Fires(operation, folded.empty() ? dosPath : folded);
  if (full) *full = std::move(folded);
  return fires;
}

}  // namespace win::detail
