// Routing of the path operations: local engines or transfers over the manager link.
#include "agent/link/path_operations.h"

#include <cstring>

#include "agent/log/message_catalogue.h"
#include "platform/file.h"
#include "platform/filesys.h"

namespace agent {

namespace {

// Carries out file operations on paths that may be local or lie at the manager. An operation first
// sends its paths through Route, because the lock test, the local engines and the transfers work
// on the routed form. It then calls the local engine or hands a lambda to TransferOverLink, which
// opens the link, runs the lambda and repeats it while the manager is busy. Refusals mostly go
// through Fail, so the error sink is filled where PathFailed is returned.
constexpr std::int32_t kCopyFailed = -120;
constexpr std::int32_t kCannotMakeDirectory = -121;
constexpr std::int32_t kCannotExpandArchive = -122;
constexpr std::int32_t kCannotCreate = -104;
constexpr std::int32_t kNotifyBackup = 128;
constexpr std::int32_t kNotifyRestartReplace = 133;

// A path after the first preparation and the local test: resolved when local, else prepared for
// the manager.
struct RoutedPath {
  std::string path;
  bool local = false;
};

// The order matters. On a branch agent the branch name is replaced by the station name first, so
// "\\BR\\C:\A" reaches ResolveLocal as "\\ST\\C:\A" and can be recognised as local. The script
// server's name is replaced only afterwards, and only in a path that did not resolve.
RoutedPath Route(PathCall& call, const PathPreparation& prep, const std::string& path) {
  RoutedPath routed{PrepareBeforeLocalTest(path, prep), false};
  routed.local = call.local.ResolveLocal(&routed.path, call.localName);
  if (!routed.local) routed.path = PrepareAfterLocalTest(routed.path, prep);
  return routed;
}

// Not simply the opposite of local: a path can be neither. Just the leading marker is tested here,
// so a path without the second marker still counts as remote and is turned down later by
// SplitRemotePath in TransferOverLink.
bool IsRemote(const RoutedPath& p) { return !p.local && HasRemoteForm(p.path); }

int Fail(PathCall& call, std::int32_t code, unsigned detail) {
  call.errors.SetError(code, detail);
  return PathFailed;
}

// The locked-directory test of a local path; true (and the error set) when it is locked.
bool RefusedAsLocked(PathCall& call, const RoutedPath& p, std::int32_t code = kCopyFailed) {
  // A path that is not local passes, since the list is compared with local directories only.
  if (!p.local || !IsLockedPath(p.path, call.locked)) return false;
  Fail(call, code, DetailSecurityViolation);
  return true;
}

bool IsLocalFile(const std::string& path) {
  const win::DWORD attributes = win::GetFileAttributes(path);
  // A directory of that name does not count, so the keep-existing flags do not mistake it for a
  // finished copy or install.
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool HasWildcard(const std::string& path) { return path.find_first_of("*?") != std::string::npos; }

// "%s  is not reachable" with the path as the caller gave it; the path is text, never a format.
std::string NotReachableText(const std::string& path) {
  std::string text = LoadMessage(DetailNotReachable);
  const size_t at = text.find("%s");
  return at == std::string::npos ? text : text.replace(at, 2, path);
}

// Runs transfer on the link to the path's server, with the connection's busy loop and a wait
// before each repetition of a transfer the manager answered busy.
template <typename Transfer>
int TransferOverLink(PathCall& call, const std::string& asGiven, const std::string& prepared, BusyKind kind,
                     std::int32_t code, Transfer transfer) {
  RemotePath parts;
  // Splitting comes before the link is opened, so a malformed path costs no connection.
  // "\\SRV\DIR\A" fails here because no second "\\" follows the server name.
  if (!SplitRemotePath(prepared, &parts)) {
    call.errors.SetErrorText(code, NotReachableText(asGiven));
    return PathFailed;
  }
  unsigned wait = 0;
  // There is no limit on attempts. The loop ends with success, a status that is not busy, an
  // opening that does not give PathOk, or an endpoint that has disappeared.
  for (;;) {
    std::string failure;
    const int opened = OpenManagerLink(call.link, parts.server, parts.form, kind, &failure);
    if (opened == PathFailed) {
      call.errors.SetErrorText(kCopyFailed, failure);
      return PathFailed;
    }
    if (opened != PathOk) return opened;
    transfer(*call.link.endpoint.remote, parts.serverPath);
    // The endpoint can be gone once the transfer returns, so the holder is tested again before
    // m_status is read. This exit sets no error.
    if (!call.link.endpoint.remote) return PathAbandoned;
    const unsigned status = call.link.endpoint.remote->m_status;
    if (status == 0) return PathOk;
    if (!IsBusyStatus(status, kind)) {
      call.errors.SetErrorText(kCopyFailed, call.link.endpoint.remote->m_reply);
      return PathFailed;
    }
    // The link is given up before the wait instead of being held through it, and the next pass
    // opens it again. The status was copied beforehand, so it remains usable for NextBusyWait.
    // Success and final failures leave the link open.
    DropManagerLink(call.link, true);
    // The previous wait is fed back in, starting from 0, so the next one can depend on both it and
    // the latest status.
    wait = NextBusyWait(wait, status);
    WaitRetry(wait);
  }
}

int CopyFromManager(PathCall& call, const std::string& asGiven, const std::string& source,
                    const std::string& destination, std::uint32_t flags) {
  if (flags & PathClearReadOnly) {
    const win::DWORD attributes = win::GetFileAttributes(destination);
    // A missing destination reports INVALID_FILE_ATTRIBUTES, which has the read-only bit set like
    // the others; without the first test that value would be taken for real attributes.
    if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_READONLY))
      win::SetFileAttributes(destination, attributes & ~win::FILE_ATTRIBUTE_READONLY);
  }
  // Wildcards count in the path at the server only: a server address may carry a "*".
  RemotePath parts;
  // A source that cannot be split counts as a pattern too, so it triggers neither the backup
  // notice nor the "~" name before TransferOverLink rejects it. "\\SRV\\*.DAT" is a pattern,
  // "\\SRV*\\A.DAT" is not.
  const bool pattern = !SplitRemotePath(source, &parts) || HasWildcard(parts.serverPath);
  const bool besideInUse = (flags & PathFetchBesideInUse) && !pattern && !destination.empty();
  std::string target = destination;
  // The last character is replaced, not added to: "C:\APP\RUN.EXE" is fetched as "C:\APP\RUN.EX~".
  // This is why an empty destination is excluded above, as back() needs at least one character.
  if (besideInUse) target.back() = '~';
  // What the fetch replaces is announced first, as the local copy announces it, so that it can be
  // undone; a refusal leaves the destination alone (the copy's "disk full" cause, as the engine's).
  if (call.notify && !pattern && call.local.Notify(call.notify, kNotifyBackup, destination) != 0) {
    call.errors.SetWinFileError(kCannotCreate, destination, win::ERROR_DISK_FULL);
    return PathFailed;
  }
  const int result = TransferOverLink(call, asGiven, source, BusyKind::BusyOrTryLater, kCopyFailed,
                                      [&](CRemote& remote, const std::string& serverPath) {
                                        remote.GetFile(serverPath.c_str(), target.c_str(), nullptr, 0, 0);
                                      });
  // Announced only after a successful fetch, as final name, "=", then fetched name:
  // "C:\APP\RUN.EXE=C:\APP\RUN.EX~". The answer does not change the result.
  if (result == PathOk && besideInUse) call.local.Notify(call.notify, kNotifyRestartReplace, destination + "=" + target);
  return result;
}

int CopyToManager(PathCall& call, const std::string& asGiven, const std::string& source,
                  const std::string& destination, std::uint32_t flags) {
  return TransferOverLink(call, asGiven, destination, BusyKind::BusyOrTryLater, kCopyFailed,
                          [&](CRemote& remote, const std::string& serverPath) {
                            // Read inside the lambda, so a repetition after a busy answer uses the
                            // source's attributes of that moment.
                            const win::DWORD attributes = win::GetFileAttributes(source);
                            if ((flags & PathClearReadOnly) && attributes != win::INVALID_FILE_ATTRIBUTES) {
                              CFileStatus status;
                              // Only the low eight bits fit the status field. Archive plus
                              // read-only, 0x21, becomes 0x20.
                              status.m_attribute =
                                  static_cast<std::uint8_t>(attributes & ~win::FILE_ATTRIBUTE_READONLY & 0xFF);
                              std::strncpy(status.m_szFullName, serverPath.c_str(), sizeof status.m_szFullName - 1);
                              // Returning here skips PutFile, so nothing is sent after a refused
                              // status change. TransferOverLink then decides from the endpoint's
                              // m_status whether to repeat or report.
                              if (remote.SetFileStatus(serverPath.c_str(), status, nullptr, 0, 0) != 0) return;
                            }
                            remote.PutFile(source.c_str(), serverPath.c_str(), nullptr, 0, 0);
                          });
}

// The single-path operations' test of a path that is neither local nor complete remote.
bool RefusedAsUnreachable(PathCall& call, const RoutedPath& p) {
  if (p.local || HasRemoteForm(p.path)) return false;
  Fail(call, kCopyFailed, DetailFileNotReachable);
  return true;
}

// The creation, access and write times of a file; false when it cannot be opened. The station
// keeps no settable creation time (the host's birth time cannot be given to a file), so the write
// time stands in for it: that is the stamp an expansion can pass on and a later run compare.
struct FileTimes {
  win::FILETIME creation{}, access{}, write{};
};
// Both files of a comparison are read through this function, so the "creation" times compared in
// AlreadyExpanded are really write times on both sides.
bool ReadTimes(const std::string& path, FileTimes* times) {
  win::FileHandle file = win::CreateFile(path, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                         win::OPEN_EXISTING);
  if (!file || !win::GetFileTime(file, &times->creation, &times->access, &times->write)) return false;
  times->creation = times->write;
  return true;
}
bool SameTime(const win::FILETIME& a, const win::FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

std::string FileNameOf(const std::string& path) {
  // Cutting at a colon as well handles drive-relative names: both "C:\PKG\A.ARC" and "C:A.ARC"
  // give "A.ARC".
  const size_t cut = path.find_last_of("\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The file a PathArchiveOnce expansion leaves: the directory, a separator and the archive's name.
std::string ExpandedFileOf(const std::string& directory, const std::string& archive) {
  // "D:\OUT" with "C:\PKG\A.ARC" gives "D:\OUT\A.ARC", while "D:" gives "D:A.ARC". A backslash
  // after the bare drive would move the file from the drive's current directory to its root.
  const bool separated = !directory.empty() && (directory.back() == '\\' || directory.back() == ':');
  return directory + (separated ? "" : "\\") + FileNameOf(archive);
}

// An empty destination file with the archive's creation time: the expansion was done before.
bool AlreadyExpanded(const std::string& archive, const std::string& expanded) {
  FileTimes archiveTimes, expandedTimes;
  // If either file cannot be read, the answer is "not done", which leads to an expansion instead
  // of a wrongly skipped one.
  if (!ReadTimes(archive, &archiveTimes) || !ReadTimes(expanded, &expandedTimes)) return false;
  win::FileHandle file = win::CreateFile(expanded, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                         win::OPEN_EXISTING);
  // Both conditions are needed: a file that still has content is expanded again even when its
  // stamp matches, and so is an empty one with another stamp.
  return file && win::GetFileSize(file) == 0 && SameTime(archiveTimes.creation, expandedTimes.creation);
}

// Proves the expanded file is there and gives it the archive's time stamps.
int FinishArchiveOnce(PathCall& call, const std::string& archive, const std::string& expanded) {
  FileTimes times;
  const bool haveTimes = ReadTimes(archive, &times);
  // OPEN_EXISTING makes a missing file fail here even though the engine reported success. Write
  // access is requested because SetFileTime needs it.
  win::FileHandle file = win::CreateFile(expanded, win::GENERIC_READ | win::GENERIC_WRITE,
                                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
  if (!file) {
    call.errors.SetWinFileError(kCannotCreate, expanded, win::GetLastError());
    return PathFailed;
  }
  // Stamping is not essential to the result. If it does not happen, the stamps normally differ on
  // the next run and AlreadyExpanded lets the expansion run again.
  if (haveTimes) win::SetFileTime(file, &times.creation, &times.access, &times.write);
  return PathOk;
}

int ExpandLocalArchive(PathCall& call, const std::string& archive, const std::string& directory,
                       std::uint32_t flags) {
  const win::DWORD attributes = win::GetFileAttributes(archive);
  if (attributes == win::INVALID_FILE_ATTRIBUTES) return Fail(call, kCannotExpandArchive, DetailFileNotLocated);
  const std::string expanded = ExpandedFileOf(directory, archive);
  // Tested before the link is dropped, so an expansion that was already done leaves an open link
  // alone.
  if ((flags & PathArchiveOnce) && AlreadyExpanded(archive, expanded)) return PathOk;
  DropManagerLink(call.link, true);
  if (!call.local.ExpandArchive(call.errors, archive, directory, flags, call.notify)) return PathFailed;
  return (flags & PathArchiveOnce) ? FinishArchiveOnce(call, archive, expanded) : PathOk;
}

}  // namespace

int ExpandArchivePath(PathCall& call, const std::string& archive, const std::string& directory, std::uint32_t flags) {
  const PathPreparation prep = PreparationFromSettings(call.localName);
  const RoutedPath to = Route(call, prep, directory);
  // The marker file has to be examined locally, so this flag rules out any other destination
  // before the archive is even routed.
  if ((flags & PathArchiveOnce) && !to.local) return Fail(call, kCannotExpandArchive, DetailFileNotLocated);
  if (RefusedAsLocked(call, to, kCannotExpandArchive)) return PathFailed;
  const RoutedPath from = Route(call, prep, archive);
  if (RefusedAsLocked(call, from, kCannotExpandArchive)) return PathFailed;
  if (from.local && to.local) return ExpandLocalArchive(call, from.path, to.path, flags);
  if (IsRemote(to)) return Fail(call, kCannotExpandArchive, DetailDestinationFileMustBeLocal);
  // From here on the archive is known to lie at the manager. The order of these tests decides
  // which message appears when both paths are unsuitable: a remote destination is reported first.
  if (!IsRemote(from)) return Fail(call, kCannotExpandArchive, DetailNeitherReachable);
  // The once-only test compares time stamps of two local files, which an archive at the manager
  // cannot provide.
  if (flags & PathArchiveOnce) return Fail(call, kCannotExpandArchive, DetailFileNotLocated);
  return TransferOverLink(call, archive, from.path, BusyKind::BusyOrTryLater, kCannotExpandArchive,
                          [&](CRemote& remote, const std::string& serverPath) {
                            remote.GetArchive(serverPath.c_str(), to.path.c_str(), nullptr, 0, 0);
                          });
}

int CopyPath(PathCall& call, const std::string& source, const std::string& destination, std::uint32_t flags) {
  const PathPreparation prep = PreparationFromSettings(call.localName);
  const RoutedPath to = Route(call, prep, destination);
  if (RefusedAsLocked(call, to)) return PathFailed;
  // Placed after the lock test but before the source is routed: a locked destination is still
  // refused, while an existing one succeeds even if the source is unreachable.
  if ((flags & PathKeepExistingCopy) && to.local && IsLocalFile(to.path)) return PathOk;
  const RoutedPath from = Route(call, prep, source);
  if (RefusedAsLocked(call, from)) return PathFailed;
  if (from.local && to.local)
    return call.local.Copy(call.errors, from.path, to.path, flags, call.notify) ? PathOk : PathFailed;
  if (IsRemote(from) && IsRemote(to)) return Fail(call, kCopyFailed, DetailOneFileMustBeLocal);
  // The path as given travels along for the "not reachable" text, while the routed one is used for
  // the transfer. Copying "\\SRV\\A.DAT" to "C:\A.DAT" comes through this line.
  if (IsRemote(from)) return CopyFromManager(call, source, from.path, to.path, flags);
  if (IsRemote(to)) return CopyToManager(call, destination, from.path, to.path, flags);
  // Left over are pairs in which neither path has a remote form and at least one did not resolve
  // as local.
  return Fail(call, kCopyFailed, DetailNeitherReachable);
}

int InstallVersionPath(PathCall& call, const std::string& source, const std::string& destination,
                       std::uint32_t flags) {
  const PathPreparation prep = PreparationFromSettings(call.localName);
  const RoutedPath to = Route(call, prep, destination);
  if (!to.local) return Fail(call, kCopyFailed, DetailDestinationMustBeLocal);
  if (RefusedAsLocked(call, to)) return PathFailed;
  // As in CopyPath, an existing file ends the install before the source is looked at, but only
  // after the lock test.
  if ((flags & PathKeepExistingInstall) && IsLocalFile(to.path)) return PathOk;
  const RoutedPath from = Route(call, prep, source);
  if (from.local)
    return call.local.InstallVersion(call.errors, from.path, to.path, flags, call.notify) ? PathOk : PathFailed;
  if (RefusedAsUnreachable(call, from)) return PathFailed;
  return TransferOverLink(call, source, from.path, BusyKind::BusyOrTryLater, kCopyFailed,
                          [&](CRemote& remote, const std::string& serverPath) {
                            remote.VerGetFile(serverPath.c_str(), to.path.c_str(), nullptr, 0, 0);
                          });
}

int DeletePath(PathCall& call, const std::string& path, std::uint32_t flags) {
  const RoutedPath p = Route(call, PreparationFromSettings(call.localName), path);
  if (RefusedAsLocked(call, p)) return PathFailed;
  if (p.local) return call.local.Delete(call.errors, p.path, flags, call.locked, call.notify) ? PathOk : PathFailed;
  if (RefusedAsUnreachable(call, p)) return PathFailed;
  // With a notification target, deleting works on local files only, and the refusal comes before a
  // connection is made.
  if (call.notify) return Fail(call, kCopyFailed, DetailFileNotLocal);
  // DeletePath and GetPathStatus repeat under BusyOnly; the operations that move file contents use
  // BusyOrTryLater.
  return TransferOverLink(call, path, p.path, BusyKind::BusyOnly, kCopyFailed,
                          [&](CRemote& remote, const std::string& serverPath) {
                            remote.DeleteFile(serverPath.c_str(), flags, nullptr, 0, 0);
                          });
}

int GetPathStatus(PathCall& call, const std::string& path, CFileStatus* status) {
  const RoutedPath p = Route(call, PreparationFromSettings(call.localName), path);
  if (RefusedAsLocked(call, p)) return PathFailed;
  if (p.local) return call.local.Status(p.path, status) ? PathOk : PathFailed;
  if (RefusedAsUnreachable(call, p)) return PathFailed;
  return TransferOverLink(call, path, p.path, BusyKind::BusyOnly, kCopyFailed,
                          [&](CRemote& remote, const std::string& serverPath) {
                            if (remote.GetFileStatus(serverPath.c_str(), nullptr, 0, 0) == 0)
                              std::memcpy(status, remote.m_reply, sizeof *status);
                          });
}

int MakeLocalDirectory(PathCall& call, const std::string& path) {
  const RoutedPath p = Route(call, PreparationFromSettings(call.localName), path);
  // There is no transfer for this operation, so a path at the manager is refused instead of being
  // sent over the link.
  if (!p.local) return Fail(call, kCannotMakeDirectory, DetailDirectoryNotLocal);
  if (RefusedAsLocked(call, p, kCannotMakeDirectory)) return PathFailed;
  return call.local.MakeDirectory(call.errors, p.path, call.notify) ? PathOk : PathFailed;
}

int SetPathAttributes(PathCall& call, const std::string& path, std::uint32_t set, std::uint32_t clear) {
  const RoutedPath p = Route(call, PreparationFromSettings(call.localName), path);
  if (!p.local) return Fail(call, kCopyFailed, DetailFileNotLocal);
  if (RefusedAsLocked(call, p)) return PathFailed;
  return call.local.SetAttributes(call.errors, p.path, set, clear, call.notify) ? PathOk : PathFailed;
}

int CompressPath(PathCall& call, const std::string& source, const std::string& destination, std::uint32_t flags) {
  const PathPreparation prep = PreparationFromSettings(call.localName);
  const RoutedPath from = Route(call, prep, source), to = Route(call, prep, destination);
  if (!from.local || !to.local) return PathFailed;
  // Compress and Expand take no notification target, so call.notify has no effect on these two
  // operations.
  return call.local.Compress(call.errors, from.path, to.path, flags) ? PathOk : PathFailed;
}

int ExpandPath(PathCall& call, const std::string& source, const std::string& destination, std::uint32_t flags) {
  const PathPreparation prep = PreparationFromSettings(call.localName);
  const RoutedPath from = Route(call, prep, source), to = Route(call, prep, destination);
  if (!from.local || !to.local) return PathFailed;
  return call.local.Expand(call.errors, from.path, to.path, flags) ? PathOk : PathFailed;
}

bool IsPathInUse(PathCall& call, const std::string& path) {
  const RoutedPath p = Route(call, PreparationFromSettings(call.localName), path);
  // The engine is asked only about a resolved path. False can thus also mean that nothing was
  // tested, and does not prove that a file at the manager is free.
  return p.local && call.local.IsInUse(p.path);
}

}  // namespace agent
