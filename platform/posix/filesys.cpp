// Directories, delete, move and copy with Windows' errors and share rules.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/posix/access.h"
#include "platform/posix/fs_posix.h"
#include "platform/posix/pending_moves.h"
#include "platform/posix/posix.h"

namespace win {

namespace {

bool IsRoot(const ResolvedPath& p) { return p.dos.size() == p.rootDos.size(); }

// Resolves a path and stats it; *exists tells whether it is there (errno other than ENOENT fails).
bool Inspect(const std::string& dosPath, ResolvedPath* path, detail::HostInfo* info, bool* exists) {
  if (!ResolvePath(dosPath, path)) return false;
  *exists = detail::StatHost(path->host, info);
  if (!*exists && errno != ENOENT && errno != ENOTDIR) return detail::FailWithErrno(errno);
  return true;
}

bool IsCurrentDirectory(const ResolvedPath& path) { return EqualNoCase(path.dos, CurrentDirectoryDos()); }

bool IsReadOnlyDir(const std::string& host, const detail::HostInfo& info) {
  return detail::AttributesOf(host, info) & FILE_ATTRIBUTE_READONLY;
}

// The host name a move gives its target: when the target names the source itself in other
// letter case, the new case of the last name.
std::string TargetHost(const ResolvedPath& to) {
  size_t slash = to.host.find_last_of('/');
  size_t backslash = to.dos.find_last_of('\\');
  return to.host.substr(0, slash + 1) + to.dos.substr(backslash + 1);
}

// *crossDevice (when not null) tells a move to another file system, which the caller copies.
bool Rename(const std::string& from, const std::string& to, bool* crossDevice = nullptr) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (crossDevice) *crossDevice = errno == EXDEV;
  // The source was there a moment ago: a missing name is the target's directory.
  if (errno == ENOENT) return detail::Fail(ERROR_PATH_NOT_FOUND);
  return detail::FailWithErrno(errno);
}

// The host name of an open descriptor, for the calls that take a path (xattrs): it reaches the
// open file itself, with no second name resolution.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Large blocks when the kernel cannot copy between the two files itself.
bool CopyByBlocks(int in, int out) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return detail::FailWithErrno(errno);
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return detail::FailWithErrno(errno);
      done += put;
    }
  }
}

// The kernel's own copy (in-kernel, or shared extents where the file system has them); blocks
// through user space from wherever it stopped when it does not apply to these two files. Once the
// size the source's open found is copied the copy is whole: bytes a writer adds later are bytes
// added after the copy, so no call is spent to meet the end.
bool CopyBytes(FileHandle& in, FileHandle& out, int64_t sizeAtOpen) {
  if (faults::Fires("ReadFile", in.dosPath()) || faults::Fires("WriteFile", out.dosPath())) return false;
  for (int64_t copied = 0;;) {
    ssize_t n = ::copy_file_range(in.native(), nullptr, out.native(), nullptr, size_t{1} << 30, 0);
    if (n > 0 && (copied += n) >= sizeAtOpen) return true;
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
      return CopyByBlocks(in.native(), out.native());
    }
    return detail::FailWithErrno(errno);
  }
}

// The source's write time and attributes (plus ARCHIVE) on the open target: a read-only bit
// comes last, once the xattr is written.
// A created target already carries ARCHIVE alone (CreateFile gives a new file that).
bool CopyMetadata(FileHandle& out, bool created, const detail::HostInfo& src, DWORD attributes) {
  timespec times[2] = {detail::TimespecFromFileTime(nullptr), detail::TimespecFromFileTime(&src.write)};
  if (::futimens(out.native(), times) != 0) return detail::FailWithErrno(errno);
  DWORD bits = (attributes | FILE_ATTRIBUTE_ARCHIVE) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (!(created && bits == FILE_ATTRIBUTE_ARCHIVE) && !detail::WriteDosAttrib(DescriptorPath(out.native()), bits)) {
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return true;
  struct stat st;
  if (::fstat(out.native(), &st) != 0) return detail::FailWithErrno(errno);
  mode_t readOnly = st.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  return ::fchmod(out.native(), readOnly) == 0 || detail::FailWithErrno(errno);
}

// A new target is created as it is: truncating it too would make ext4 start writing it back at
// its close (the replace-by-truncate rule), one disk write per file. Only an existing target
// is cut and rewritten. *created tells a target made by this open.
FileHandle OpenTarget(const std::string& to, bool failIfExists, bool* created) {
  FileHandle out = CreateFile(to, GENERIC_WRITE, 0, CREATE_NEW);
  *created = static_cast<bool>(out);
  if (out || failIfExists || GetLastError() != ERROR_FILE_EXISTS) return out;
  return CreateFile(to, GENERIC_WRITE, 0, CREATE_ALWAYS);
}

// Copies into the target through one open of each file. No flush: as on Windows, the caller
// decides where durability is owed (a move flushes before its source goes).
bool CopyContent(const std::string& from, const std::string& to, bool failIfExists, bool flush) {
  detail::HostInfo src;
  FileHandle in = detail::CreateFileWithStatus(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, &src);
  if (!in) return false;
  DWORD attributes = detail::AttributesOf(DescriptorPath(in.native()), src);
  bool created = false;
  FileHandle out = OpenTarget(to, failIfExists, &created);
  if (!out) return false;
  bool ok = CopyBytes(in, out, static_cast<int64_t>(src.size)) && CopyMetadata(out, created, src, attributes) && (!flush || FlushFileBuffers(out));
  if (!ok) {
    // A partial copy is worse than none: the target goes.
    DWORD error = GetLastError();
    std::string host;
    out.Close();
    if (ToHostPath(to, &host)) ::unlink(host.c_str());
    return detail::Fail(error);
  }
  return true;
}

// Copy then delete, for a file that moves to another file system. The copy is on disk before
// the source goes.
bool MoveByCopy(const std::string& from, const std::string& to, DWORD flags) {
  if (!CopyContent(from, to, !(flags & MOVEFILE_REPLACE_EXISTING), true)) return false;
  DeleteFile(from);  // a source that stays is no failure of the move
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace

bool CreateDirectory(const std::string& path, const void* securityAttributes) {
  (void)securityAttributes;
  if (detail::FaultFires("CreateDirectory", path) || detail::ChangeRefused(path)) return false;
  ResolvedPath p;
  if (!ResolvePath(path, &p)) return false;
  if (::mkdir(p.host.c_str(), 0777) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return detail::Fail(ERROR_PATH_NOT_FOUND);
  return detail::FailWithErrno(errno);
}

bool RemoveDirectory(const std::string& path) {
  if (detail::FaultFires("RemoveDirectory", path) || detail::ChangeRefused(path)) return false;
  ResolvedPath p;
  detail::HostInfo info;
  if (!detail::StatExisting(path, &p, &info)) return false;
  if (!info.isDir) return detail::Fail(ERROR_DIRECTORY);
  if (IsRoot(p) || IsReadOnlyDir(p.host, info)) return detail::Fail(ERROR_ACCESS_DENIED);
  if (IsCurrentDirectory(p)) {
    // NT holds its current directory open; the 95 family refuses it as DOS did.
    const StationConfig* st = Station();
    return detail::Fail(st && st->family == Family::Win95 ? ERROR_CURRENT_DIRECTORY : ERROR_SHARING_VIOLATION);
  }
  if (::rmdir(p.host.c_str()) == 0) return true;
  return detail::FailWithErrno(errno == EEXIST ? ENOTEMPTY : errno);
}

bool DeleteFile(const std::string& path) {
  if (detail::FaultFires("DeleteFile", path) || detail::ChangeRefused(path)) return false;
  ResolvedPath p;
  detail::HostInfo info;
  if (!detail::StatExisting(path, &p, &info)) return false;
  if (info.isDir || !(info.mode & S_IWUSR)) return detail::Fail(ERROR_ACCESS_DENIED);
  return detail::WithDeleteAccess({{p.host, true, ERROR_SHARING_VIOLATION}}, [&] {
    return ::unlink(p.host.c_str()) == 0 || detail::FailWithErrno(errno);
  });
}

bool MoveFile(const std::string& from, const std::string& to) { return MoveFileEx(from, to, MOVEFILE_COPY_ALLOWED); }

bool MoveFileEx(const std::string& from, const std::string& to, DWORD flags) {
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return detail::RegisterDelayedMove(from, to, flags);
  if (detail::FaultFires("MoveFile", from) || detail::ChangeRefused(from) || detail::ChangeRefused(to)) return false;
  ResolvedPath src, dst;
  detail::HostInfo srcInfo, dstInfo;
  bool dstExists = false;
  if (!detail::StatExisting(from, &src, &srcInfo) || !Inspect(to, &dst, &dstInfo, &dstExists)) return false;
  if (IsRoot(src) || IsRoot(dst)) return detail::Fail(ERROR_ACCESS_DENIED);
  bool sameFile = dstExists && dstInfo.dev == srcInfo.dev && dstInfo.ino == srcInfo.ino;
  if (dstExists && !sameFile) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return detail::Fail(ERROR_ALREADY_EXISTS);
    if (srcInfo.isDir || dstInfo.isDir || !(dstInfo.mode & S_IWUSR)) return detail::Fail(ERROR_ACCESS_DENIED);
  }
  bool otherDrive = !EqualNoCase(src.rootDos, dst.rootDos);
  if (otherDrive && (!(flags & MOVEFILE_COPY_ALLOWED) || srcInfo.isDir)) return detail::Fail(ERROR_NOT_SAME_DEVICE);
  std::string target = sameFile ? TargetHost(dst) : dst.host;
  if (srcInfo.isDir) return Rename(src.host, target);
  std::vector<detail::DeleteCheck> checks = {{src.host, false, ERROR_SHARING_VIOLATION}};
  if (dstExists && !sameFile) checks.push_back({dst.host, true, ERROR_ACCESS_DENIED});
  bool crossDevice = false;
  bool ok = detail::WithDeleteAccess(checks, [&] { return Rename(src.host, target, &crossDevice); });
  if (!ok && crossDevice) return MoveByCopy(from, to, flags);
  return ok;
}

bool CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
  if (detail::FaultFires("CopyFile", from)) return false;
  return CopyContent(from, to, failIfExists, false);
}

}  // namespace win
