// Private helpers of the POSIX file-system functions: host file facts in Windows terms, the
// DOS attribute xattr, and the delete-share check that lives with the share locks in file.cpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/filetime.h"
#include "platform/path.h"

namespace win::detail {

// What the file functions need to know of a host file.
struct HostInfo {
  bool isDir = false;
  mode_t mode = 0;
  std::uint64_t size = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  FILETIME creation, access, write;  // creation is the birth time where the host keeps one, else write
};

// Follows links (they were checked to stay inside the root); false with errno set.
bool StatHost(const std::string& host, HostInfo* info);
bool StatFd(int fd, HostInfo* info);
// The entry itself, a link not followed (lstat's view with StatHost's facts); false with errno set.
bool StatEntry(const std::string& host, HostInfo* info);

FILETIME FileTimeFromTimespec(const timespec& ts);
// The host time of a file time; null gives UTIME_OMIT (leave that time alone).
timespec TimespecFromFileTime(const FILETIME* ft);

// The Windows attributes of a host file (never 0: NORMAL when nothing else is set).
DWORD AttributesOf(const std::string& host, const HostInfo& info);
// Sets hidden, system, archive (and read-only of a directory) in the xattr; a file system
// without xattrs keeps working and the bits read as none.
bool WriteDosAttrib(const std::string& host, DWORD bits);
// The same for a file this open has just created (it has no xattr yet): written without a read.
bool WriteNewDosAttrib(int fd, DWORD bits);

// Resolves a DOS path that must exist and stats it; false with 2/3, the stat's error or the path
// error.
bool StatExisting(const std::string& dosPath, ResolvedPath* path, HostInfo* info);

// Opens an existing file the cheap way when its full DOS path (as FoldDosPath gives it) names
// every component in its on-disk case and crosses no link: one openat2 beneath the root's
// directory, kept open, the kernel refusing any climb or link in the same call. flags must not
// create. *fd and *path (as ResolvePath gives it) on success; false (the last error meaningless)
// whenever this way does not apply (a name in another case or missing, a link, no station,
// openat2 unavailable, the fault "OpenBeneath" armed): the caller then resolves name by name,
// which decides every error.
bool OpenExactBeneath(const std::string& fullDosPath, int flags, ResolvedPath* path, int* fd);

// CreateFile that also gives the opened file's status (StatFd's), read by the open's own statx
// where the open has one.
FileHandle CreateFileWithStatus(const std::string& dosPath, DWORD access, DWORD share, DWORD disposition,
                                HostInfo* status);

// The host path with every link resolved; empty when it does not exist.
std::string RealPath(const std::string& host);
// True when path is root or lies below it (both host paths, compared name by name).
bool IsUnderHost(const std::string& path, const std::string& root);

// Last error for a path that does not exist: ERROR_FILE_NOT_FOUND when its directory exists,
// else ERROR_PATH_NOT_FOUND. Returns false.
bool FailMissing(const std::string& host);

// Consults the fault table with the full DOS path (the path as given when it does not fold).
// *full, when given, receives the full path (empty when it does not fold).
bool FaultFires(const char* operation, const std::string& dosPath, std::string* full = nullptr);

// A file about to be deleted or renamed, and what to report when it is in use.
struct DeleteCheck {
  std::string host;
  bool refuseRunning = false;  // a running executable (ETXTBSY) is in use too
  DWORD inUseError = 32;       // ERROR_SHARING_VIOLATION
};

// Runs op while no open of the layer, in any process, denies delete of the files (the share
// gate of each is held, so no such open can start in between). False with the file's in-use
// error when one is held; otherwise op's result.
bool WithDeleteAccess(const std::vector<DeleteCheck>& files, const std::function<bool()>& op);

}  // namespace win::detail
