// The file operations every file-handling method uses: each decides whether its paths are local
// or lie at the manager, checks locked directories, and ends either in a local operation or in a
// transfer over the agent's ManagerLink. Results are PathResult values (0, 1 or 3).
#pragma once

#include <cstdint>
#include <string>

#include "agent/link/manager_link.h"
#include "agent/link/remote_paths.h"
#include "transport/file_status.h"

namespace agent {

// Where a failure's code and text go (the caller's FileOpContext implements it).
class FileErrorSink {
 public:
  virtual ~FileErrorSink() = default;
  // The code with the text of a numbered detail message as the error text.
  virtual void SetError(std::int32_t code, unsigned detailMessage) = 0;
  // The code with the text as it is.
  virtual void SetErrorText(std::int32_t code, const std::string& text) = 0;
  // The code with the text and the detail of the file error cause a Windows error number maps to.
  virtual void SetWinFileError(std::int32_t code, const std::string& text, std::uint32_t winError) = 0;
};

// The notification target callers pass: with message 0 a function, else a window that gets the
// message (see NotificationSink). Passed through to the local operations.
struct NotifyTarget {
  void* target = nullptr;
  std::uint32_t message = 0;
  explicit operator bool() const { return target != nullptr; }
};

// The workstation side: the drive mapping's local test and the local engines. The agent's method
// layer implements it; the path operations never reach below it for local work.
class LocalPathOperations {
 public:
  virtual ~LocalPathOperations() = default;
  // The drive mapping's network-to-letter direction for the station's network name: true when the
  // path is local, *path then in its resolved form; false leaves *path as it was.
  virtual bool ResolveLocal(std::string* path, const std::string& localName) = 0;
  virtual bool Copy(FileErrorSink& errors, const std::string& source, const std::string& destination,
                    std::uint32_t flags, const NotifyTarget& notify) = 0;
  virtual bool ExpandArchive(FileErrorSink& errors, const std::string& archive, const std::string& directory,
                             std::uint32_t flags, const NotifyTarget& notify) = 0;
  virtual bool InstallVersion(FileErrorSink& errors, const std::string& source, const std::string& destination,
                              std::uint32_t flags, const NotifyTarget& notify) = 0;
  virtual bool Delete(FileErrorSink& errors, const std::string& path, std::uint32_t flags,
                      const LockedDirectoryList* locked, const NotifyTarget& notify) = 0;
  // True when the status was read.
  virtual bool Status(const std::string& path, CFileStatus* status) = 0;
  virtual bool MakeDirectory(FileErrorSink& errors, const std::string& path, const NotifyTarget& notify) = 0;
  virtual bool SetAttributes(FileErrorSink& errors, const std::string& path, std::uint32_t set, std::uint32_t clear,
                             const NotifyTarget& notify) = 0;
  virtual bool Compress(FileErrorSink& errors, const std::string& source, const std::string& destination,
                        std::uint32_t flags) = 0;
  virtual bool Expand(FileErrorSink& errors, const std::string& source, const std::string& destination,
                      std::uint32_t flags) = 0;
  virtual bool IsInUse(const std::string& path) = 0;
  // Sends code and text to the target (133 after a fetch into a temporary name); the answer.
  virtual std::int32_t Notify(const NotifyTarget& notify, std::int32_t code, const std::string& text) = 0;
};

// What every path operation is given besides its paths.
struct PathCall {
  ManagerLink& link;
  LocalPathOperations& local;
  FileErrorSink& errors;
  std::string localName;                        // the station's network name
  const LockedDirectoryList* locked = nullptr;  // none: nothing is locked
  NotifyTarget notify;
};

// Flags this layer tests; all flags pass on to the local engines.
enum PathFlags : std::uint32_t {
  PathClearReadOnly = 0x2,       // fetch: clear the destination's read-only bit; send: send it cleared
  PathKeepExistingInstall = 0x8, // versioned install: an existing destination is success
  PathFetchBesideInUse = 0x20,   // fetch into a "~" name and announce the replacement (133)
  PathArchiveOnce = 0x40,        // archive expansion: skipped when already done
  PathKeepExistingCopy = 0x200,  // copy: an existing local destination is success
};

// Detail messages of the path operations.
enum PathDetail : unsigned {
  DetailSecurityViolation = 57348,
  DetailDirectoryNotLocal = 57356,
  DetailOneFileMustBeLocal = 57357,
  DetailNotReachable = 57358,  // "%s  is not reachable"
  DetailDestinationFileMustBeLocal = 57359,
  DetailNeitherReachable = 57360,
  DetailDestinationMustBeLocal = 57361,
  DetailFileNotReachable = 57364,
  DetailFileNotLocal = 57365,
  DetailFileNotLocated = 32799,
};

int CopyPath(PathCall& call, const std::string& source, const std::string& destination, std::uint32_t flags);
// The archive alone may be at the manager. With PathArchiveOnce the destination file is the
// directory plus the archive's name: an empty one with the archive's creation time means done.
int ExpandArchivePath(PathCall& call, const std::string& archive, const std::string& directory, std::uint32_t flags);
int InstallVersionPath(PathCall& call, const std::string& source, const std::string& destination,
                       std::uint32_t flags);
int DeletePath(PathCall& call, const std::string& path, std::uint32_t flags);
// 0 with *status filled; 1 (without an error for a local file that cannot be read).
int GetPathStatus(PathCall& call, const std::string& path, CFileStatus* status);
int MakeLocalDirectory(PathCall& call, const std::string& path);
int SetPathAttributes(PathCall& call, const std::string& path, std::uint32_t set, std::uint32_t clear);
// No locked-directory check; a path that is not local is 1 without an error.
int CompressPath(PathCall& call, const std::string& source, const std::string& destination, std::uint32_t flags);
int ExpandPath(PathCall& call, const std::string& source, const std::string& destination, std::uint32_t flags);
// The local in-use test; false for a path that is not local.
bool IsPathInUse(PathCall& call, const std::string& path);

}  // namespace agent
