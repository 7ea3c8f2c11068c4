// DeleteLocal: files, patterns and trees, with locked directories, in-use files left for the
// next restart, and the DOS system files passed over.
#include <string>
#include <vector>

#include "agent/methods/local_file_ops.h"
#include "agent/methods/local_path.h"
#include "platform/drive.h"
#include "platform/filesys.h"
#include "platform/find.h"
#include "platform/path.h"
#include "platform/sysinfo.h"

namespace agent {

namespace {

using namespace localpath;

bool IsLocked(const std::string& fullPath, const LockedDirectories* locked) {
  if (!locked) return false;
  for (const std::string& dir : *locked) {
    if (StartsWithDirectory(fullPath, dir)) return true;
  }
  return false;
}

bool OnCdRom(const std::string& fullPath) {
  return fullPath.size() >= 3 && fullPath[1] == ':' && win::GetDriveType(fullPath.substr(0, 3)) == win::DRIVE_CDROM;
}

// The DOS system files beside the command interpreter stay, whatever the pattern.
bool IsDosSystemFile(const std::string& fullName) {
  std::string comspec;
  if (!win::GetEnvironmentVariable("COMSPEC", &comspec)) return false;
  size_t slash = comspec.find('\\');
  if (slash == std::string::npos) return false;
  std::string dir = comspec.substr(0, slash + 1);
  for (const char* name : {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"}) {
    if (win::EqualNoCase(fullName, dir + name)) return true;
  }
  return false;
}

// Removes a directory, clearing its read-only attribute first under flag 2 and putting it back
// when the removal fails. Announces the MakeDirectory undo line once it is gone.
bool RemoveDirectoryOf(const std::string& dir, uint32_t flags, const NotificationSink& sink) {
  win::DWORD attributes = Attributes(dir);
  bool cleared = false;
  if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_READONLY) &&
      (flags & DeleteClearReadOnly)) {
    cleared = win::SetFileAttributes(dir, attributes & ~win::FILE_ATTRIBUTE_READONLY);
  }
  if (!win::RemoveDirectory(dir)) {
    if (cleared) win::SetFileAttributes(dir, attributes);
    return false;
  }
  // The directory is gone already; the undo line only tells how to make it again.
  if (sink) sink.Notify(NotifyUndoScript, FileServiceLine("MakeDirectory", dir));
  return true;
}

bool RemoveNamedDirectory(FileOpContext& ctx, const std::string& path, uint32_t flags, const NotificationSink& sink) {
  std::string dir = path.substr(0, path.size() - 1);
  if (!IsDirectory(dir)) return ctx.SetError(FileNotLocated, dir, std::string());
  if (RemoveDirectoryOf(dir, flags, sink)) return true;
  ctx.SetError(CannotRemove, dir, std::string());
  return false;
}

bool DeleteOneFile(FileOpContext& ctx, const std::string& name, uint32_t flags, const NotificationSink& sink) {
  if (sink && sink.Notify(NotifyBackupFiles, name) != 0) {
    ctx.SetFileError(CannotCreate, name, static_cast<int>(FileErrorCause::DiskFull));
    return false;
  }
  win::DWORD attributes = Attributes(name);
  if ((flags & DeleteClearReadOnly) && attributes != win::INVALID_FILE_ATTRIBUTES &&
      (attributes & win::FILE_ATTRIBUTE_READONLY)) {
    win::SetFileAttributes(name, attributes & ~win::FILE_ATTRIBUTE_READONLY);  // a failure shows at the delete
  }
  if (IsDosSystemFile(name)) return true;
  bool readOnly = (Attributes(name) & win::FILE_ATTRIBUTE_READONLY) != 0;
  if (!sink || readOnly || !IsFileInUse(name)) {
    if (win::DeleteFile(name)) return true;
    ctx.SetError(CannotRemove, name, std::string());
    return false;
  }
  // In use: the file goes at the next restart.
  if (sink.Notify(NotifyRestartReplace, "NUL=" + name) != 0) {
    ctx.SetError(CannotRemove, name, std::string());
    return false;
  }
  return true;
}

// Nothing matched the pattern: an existing directory may still go itself under flag 4.
bool DeleteWhenNothingMatched(FileOpContext& ctx, const std::string& path, const std::string& dir, uint32_t flags,
                              const NotificationSink& sink) {
  if (!IsDirectory(dir) || !(flags & DeleteDirectoryItself)) return ctx.SetError(FileNotLocated, path, std::string());
  if (RemoveDirectoryOf(dir, flags, sink) || !(flags & DeleteRecurse)) return true;
  ctx.SetError(CannotRemove, dir, std::string());
  return false;
}

}  // namespace

bool DeleteLocal(FileOpContext& ctx, const std::string& given, uint32_t flags, const LockedDirectories* locked,
                 const NotificationSink& sink) {
  if (!(flags & DeleteInnerCall)) ctx.Clear();
  // Every test, announcement and error works on the full name: "C:\WINDOWS\..\*.*" is C:\*.*.
  const std::string path = FullPath(given);
  // A pattern is checked by its own text too, so that a locked directory's files cannot be
  // reached through a wildcard.
  if ((HasWildcard(path) || Exists(path)) && IsLocked(path, locked)) {
    if (!(flags & (DeleteMissingIsError | DeleteMissingIsWarning))) return true;
    ctx.SetError(CannotRemove, path, std::string());
    return !(flags & DeleteMissingIsError);
  }
  if (OnCdRom(path)) {
    ctx.SetError(CannotCreate, path, 32796 /* "The volume is read-only." */);
    return false;
  }

  std::string pattern;
  if (HasWildcard(path) || !(flags & DeleteRecurse)) {
    if (!path.empty() && path.back() == '\\') return RemoveNamedDirectory(ctx, path, flags, sink);
    pattern = path;
  } else {
    pattern = path + (!path.empty() && path.back() == '\\' ? "*.*" : "\\*.*");
  }
  std::string dir, name;
  SplitDirectory(pattern, &dir, &name);

  win::DWORD dirFilter = win::FILE_ATTRIBUTE_DIRECTORY;
  if (flags & DeleteClearReadOnly) dirFilter |= win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM;
  std::vector<win::FindData> found = win::FindFiles(pattern, dirFilter);
  if (found.empty()) return DeleteWhenNothingMatched(ctx, path, dir, flags, sink);
  for (const win::FindData& entry : found) {
    if (!(entry.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) || entry.cFileName[0] == '.') continue;
    if ((flags & DeleteRecurse) &&
        !DeleteLocal(ctx, Join(dir, entry.cFileName), flags | DeleteInnerCall, locked, sink)) {
      return false;
    }
  }

  for (const win::FindData& entry : win::FindFiles(pattern, 0)) {
    if (!DeleteOneFile(ctx, Join(dir, entry.cFileName), flags, sink)) return false;
  }

  if ((flags & DeleteDirectoryItself) && !RemoveDirectoryOf(dir, flags, sink) && (flags & DeleteRecurse)) {
    ctx.SetError(CannotRemove, dir, std::string());
    return false;
  }
  return true;
}

}  // namespace agent
