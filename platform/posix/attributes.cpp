// Attributes, information and times of files by path.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/posix/access.h"
#include "platform/posix/fs_posix.h"
#include "platform/posix/posix.h"

namespace win {

namespace {

// Reads and changes attributes, sizes and times of files named by DOS path. Each public function
// first asks FaultFires, which can make it fail, then uses StatExisting to get the host path and
// the facts it answers from. A file's read-only state is set through its POSIX write bits, while
// the bits below go through WriteDosAttrib.
constexpr DWORD kXattrBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// The host path and facts of an existing DOS path.
bool StatExisting(const std::string& path, std::string* host, detail::HostInfo* info) {
  ResolvedPath resolved;
  if (!detail::StatExisting(path, &resolved, info)) return false;
  *host = resolved.host;
  return true;
}

// st_mode also carries the file type, which the mask removes: 0100644 becomes 0644. The set-id and
// sticky bits are kept.
bool SetMode(const std::string& host, mode_t mode) {
  return ::chmod(host.c_str(), mode & 07777) == 0 || detail::FailWithErrno(errno);
}

}  // namespace

DWORD GetFileAttributes(const std::string& path) {
  if (detail::FaultFires("GetFileAttributes", path)) return INVALID_FILE_ATTRIBUTES;
  std::string host;
  detail::HostInfo info;
  if (!StatExisting(path, &host, &info)) return INVALID_FILE_ATTRIBUTES;
  return detail::AttributesOf(host, info);
}

bool SetFileAttributes(const std::string& path, DWORD attributes) {
  if (detail::FaultFires("SetFileAttributes", path) || detail::ChangeRefused(path)) return false;
  std::string host;
  detail::HostInfo info;
  if (!StatExisting(path, &host, &info)) return false;
  bool readOnly = attributes & FILE_ATTRIBUTE_READONLY;
  // A directory's read-only bit goes with the other attributes, because taking away its write
  // permission would stop entries from being created or deleted in it.
  if (info.isDir) return detail::WriteDosAttrib(host, attributes & (kXattrBits | FILE_ATTRIBUTE_READONLY));
  // A read-only file takes no xattr for an ordinary owner: write it while the file is writable.
  mode_t writable = info.mode | S_IWUSR;
  // Read-only turns 0664 into 0444. Clearing it returns only the owner's write bit, so 0444
  // becomes 0644.
  mode_t wanted = readOnly ? (info.mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : writable;
  if (writable != info.mode && !SetMode(host, writable)) return false;
  bool ok = detail::WriteDosAttrib(host, attributes & kXattrBits);
  // Kept because the SetMode below may replace the last error.
  DWORD error = GetLastError();
  // Runs even when the attributes could not be written, so a file made writable just for that does
  // not stay so.
  if (!SetMode(host, wanted)) return false;
  return ok || detail::Fail(error);
}

bool GetFileInformation(const std::string& path, FileInformation* out) {
  if (detail::FaultFires("GetFileInformation", path)) return false;
  std::string host;
  detail::HostInfo info;
  if (!StatExisting(path, &host, &info)) return false;
  out->attributes = detail::AttributesOf(host, info);
  out->creationTime = info.creation;
  out->lastAccessTime = info.access;
  out->lastWriteTime = info.write;
  out->size = info.size;
  return true;
}

// -1 means failure, as 0 is the size of an empty file. A directory has no size here and gives
// ERROR_ACCESS_DENIED.
std::int64_t GetFileSize(const std::string& path) {
  if (detail::FaultFires("GetFileSize", path)) return -1;
  std::string host;
  detail::HostInfo info;
  if (!StatExisting(path, &host, &info)) return -1;
  if (info.isDir) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return static_cast<std::int64_t>(info.size);
}

bool GetFileTime(const std::string& path, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  if (detail::FaultFires("GetFileTime", path)) return false;
  std::string host;
  detail::HostInfo info;
  if (!StatExisting(path, &host, &info)) return false;
  // A null pointer means the caller does not want that time.
  if (creation) *creation = info.creation;
  if (lastAccess) *lastAccess = info.access;
  if (lastWrite) *lastWrite = info.write;
  return true;
}

// utimensat can set only the access and modification times, so creation is accepted but has no
// effect.
bool SetFileTime(const std::string& path, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
  (void)creation;
  if (detail::FaultFires("SetFileTime", path)) return false;
  std::string host;
  detail::HostInfo info;
  if (!StatExisting(path, &host, &info)) return false;
  // utimensat expects the access time first and the modification time second.
  timespec times[2] = {detail::TimespecFromFileTime(lastAccess), detail::TimespecFromFileTime(lastWrite)};
  return ::utimensat(AT_FDCWD, host.c_str(), times, 0) == 0 || detail::FailWithErrno(errno);
}

}  // namespace win
