// MakeDirectoryLocal: every missing directory of a path, each announced before it is made.
#include "agent/methods/local_file_ops.h"
#include "agent/methods/local_path.h"
#include "platform/filesys.h"

namespace agent {

namespace {

// The station's code page has no lead bytes: every character is one unit.
bool HasPathMark(const std::string& path) { return path.find_first_of(":\\%") != std::string::npos; }

}  // namespace

bool MakeDirectoryLocal(FileOpContext& ctx, const std::string& path, const NotificationSink& sink) {
  ctx.Clear();
  if (!HasPathMark(path)) {
    ctx.SetError(CannotMakeDirectory, path, 57369 /* "Specified Directory does not contain a full pathname" */);
    return false;
  }
  bool pastColon = false;
  for (size_t i = 0; i <= path.size(); ++i) {
    bool atEnd = i == path.size();
    if (!atEnd && path[i] == ':' && !pastColon) {
      pastColon = true;
      continue;
    }
    if (!pastColon || !(atEnd || path[i] == '\\') || i == 0 || path[i - 1] == '\\' || path[i - 1] == ':') continue;
    std::string sofar = path.substr(0, i);
    win::DWORD attributes = localpath::Attributes(sofar);
    if (attributes == win::INVALID_FILE_ATTRIBUTES) {
      // Made first, so only a directory that exists is announced; a refusal takes the new,
      // empty directory away again and leaves the disk as it was.
      if (!win::CreateDirectory(sofar)) {
        ctx.SetFileError(CannotMakeDirectory, sofar, static_cast<int>(FileErrorCause::BadPath));
        return false;
      }
      if (sink && sink.Notify(NotifyBackupFiles, sofar + "\\") != 0) {
        win::RemoveDirectory(sofar);
        ctx.SetFileError(CannotCreate, sofar, static_cast<int>(FileErrorCause::DiskFull));
        return false;
      }
    } else if (!(attributes & win::FILE_ATTRIBUTE_DIRECTORY)) {
      ctx.SetFileError(CannotMakeDirectory, sofar, static_cast<int>(FileErrorCause::AccessDenied));
      return false;
    }
  }
  // A path the walk could not make (a UNC path or an unexpanded "%" name) is not reported as made.
  if (!localpath::IsDirectory(path)) {
    ctx.SetFileError(CannotMakeDirectory, path, static_cast<int>(FileErrorCause::BadPath));
    return false;
  }
  return true;
}

}  // namespace agent
