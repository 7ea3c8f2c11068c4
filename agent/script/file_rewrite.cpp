// Whole-file replacement through a temporary file beside the target.
#include "agent/script/file_rewrite.h"

#include "agent/script/script_line.h"
#include "platform/rewrite_temporary.h"

namespace agent {

namespace {

// A name that exists already (file, directory or read-only file) is in use; try the next one.
bool NameInUse(win::DWORD error) {
  return error == win::ERROR_FILE_EXISTS || error == win::ERROR_ALREADY_EXISTS || error == win::ERROR_ACCESS_DENIED;
}

size_t FileNameStart(const std::string& path) {
  size_t sep = path.find_last_of("\\/:");
  return sep == std::string::npos ? 0 : sep + 1;
}

}  // namespace

void SetErrorFromLastError(FileOpContext& ctx, int32_t code, const std::string& path) {
  ctx.SetFileError(code, path, static_cast<int>(CauseFromWinError(win::GetLastError())));
}

FileStatus ReadFileStatus(const std::string& path) {
  FileStatus status;
  status.attributes = win::GetFileAttributes(path);
  if (status.attributes == win::INVALID_FILE_ATTRIBUTES) return status;
  status.valid = true;
  status.times = win::GetFileTime(path, &status.creation, &status.lastAccess, &status.lastWrite);
  return status;
}

bool CreateTemporaryBeside(FileOpContext& ctx, const std::string& path, win::FileHandle* file, std::string* tempPath) {
  const size_t nameStart = FileNameStart(path);
  for (size_t pos = path.size(); pos > nameStart; --pos) {
    std::string candidate = path;
    for (char letter = 'A'; letter <= 'Y'; ++letter) {
      candidate[pos - 1] = letter;
      // The file itself may not exist yet; its own name is never the temporary one.
      if (EqualsNoCase(candidate, path)) continue;
      *file = win::CreateRewriteTemporary(candidate, path);
      // A name held by a leftover of a killed writer is freed and taken, so leftovers never pile up.
      if (!*file && NameInUse(win::GetLastError()) && win::RemoveDeadRewriteTemporary(candidate, path)) {
        *file = win::CreateRewriteTemporary(candidate, path);
      }
      if (*file) {
        *tempPath = candidate;
        return true;
      }
      if (!NameInUse(win::GetLastError())) {
        SetErrorFromLastError(ctx, kErrorCannotCreate, candidate);
        return false;
      }
    }
  }
  ctx.SetError(kErrorCannotCreate, path, std::string());
  return false;
}

bool ReplaceFileContent(FileOpContext& ctx, const std::string& path, std::string_view content,
                        const FileStatus& status, win::FileHandle* original, bool* created) {
  win::FileHandle temp;
  std::string tempPath;
  if (created) *created = false;
  if (!CreateTemporaryBeside(ctx, path, &temp, &tempPath)) return false;
  if (created) *created = true;
  auto discard = [&]() {
    win::DWORD error = win::GetLastError();
    temp.Close();
    win::SetFileAttributes(tempPath, win::FILE_ATTRIBUTE_NORMAL);
    win::DeleteFile(tempPath);
    win::SetLastError(error);
    SetErrorFromLastError(ctx, kErrorCannotCreate, path);
    return false;
  };
  if (!win::WriteFile(temp, content.data(), content.size())) return discard();
  // On disk before it takes the file's place: a crash after the rename must find the new text.
  if (!win::FlushFileBuffers(temp)) return discard();
  temp.Close();
  // Put on the temporary file, so the rename brings content and status in one step.
  if (status.times) win::SetFileTime(tempPath, &status.creation, &status.lastAccess, &status.lastWrite);
  if (status.valid) win::SetFileAttributes(tempPath, status.attributes & ~win::FILE_ATTRIBUTE_READONLY);
  if (original) original->Close();
  if (!win::MoveFileEx(tempPath, path, win::MOVEFILE_REPLACE_EXISTING)) return discard();
  win::ClearRewriteMark(path);
  if (status.valid && (status.attributes & win::FILE_ATTRIBUTE_READONLY)) {
    win::SetFileAttributes(path, status.attributes);
  }
  return true;
}

bool OpenForRewrite(FileOpContext& ctx, const std::string& path, win::FileHandle* file, bool* missing) {
  *missing = false;
  *file = win::CreateFile(path, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  if (*file) return true;
  win::DWORD error = win::GetLastError();
  *missing = error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND;
  SetErrorFromLastError(ctx, *missing ? kErrorNoFile : kErrorCannotCreate, path);
  return false;
}

}  // namespace agent
