// BlockCopy: the agent's own append copy in 4096-byte blocks.
#include <cstdint>

#include "agent/methods/copy_engine.h"
#include "agent/methods/copy_engine_steps.h"
#include "platform/file.h"
#include "platform/filesys.h"

namespace agent {

namespace {

constexpr size_t kBlockBytes = 4096;

bool Fail(BlockCopyFailure* failure, FileErrorCause cause, bool sourceSide) {
  failure->cause = static_cast<int>(cause);
  failure->sourceSide = sourceSide;
  return false;
}

bool FailWithLastError(BlockCopyFailure* failure, bool sourceSide) {
  return Fail(failure, CauseFromWinError(win::GetLastError()), sourceSide);
}

// Opens the destination at its end (*oldLength its length then), or creates it (*created).
win::FileHandle OpenForAppend(const std::string& destination, int64_t* oldLength, bool* created) {
  *created = false;
  win::FileHandle out = win::CreateFile(destination, win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  if (!out && win::GetLastError() == win::ERROR_FILE_NOT_FOUND) {
    out = win::CreateFile(destination, win::GENERIC_WRITE, win::FILE_SHARE_READ, win::CREATE_NEW);
    *created = static_cast<bool>(out);
  }
  if (out && !win::SetFilePointer(out, 0, win::FILE_END, oldLength)) return {};
  return out;
}

// After a failed append: a file that was there gets its old length back (what it held is not
// lost), one the copy created goes.
void Restore(win::FileHandle& out, const std::string& destination, int64_t oldLength, bool created) {
  if (created) {
    out.Close();
    win::DeleteFile(destination);
    return;
  }
  if (win::SetFilePointer(out, oldLength, win::FILE_BEGIN)) win::SetEndOfFile(out);
}

}  // namespace

bool BlockCopy(const std::string& source, const std::string& destination, BlockCopyFailure* failure) {
  *failure = {};
  if (copysteps::OnCdRom(destination)) return Fail(failure, FileErrorCause::AccessDenied, false);
  win::FileHandle in =
      win::CreateFile(source, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
  if (!in) return FailWithLastError(failure, true);
  int64_t size = win::GetFileSize(in);
  if (size < 0) return FailWithLastError(failure, true);
  uint64_t free = 0;
  if (!copysteps::FreeBytes(destination, &free)) return Fail(failure, FileErrorCause::BadPath, false);
  if (free < static_cast<uint64_t>(size) + copysteps::kFreeSpaceReserve) return Fail(failure, FileErrorCause::DiskFull, false);
  int64_t oldLength = 0;
  bool created = false;
  win::FileHandle out = OpenForAppend(destination, &oldLength, &created);
  if (!out) return FailWithLastError(failure, false);
  char block[kBlockBytes];
  for (;;) {
    size_t got = 0;
    if (!win::ReadFile(in, block, sizeof(block), &got)) {
      FailWithLastError(failure, true);
      Restore(out, destination, oldLength, created);
      return false;
    }
    if (got == 0) return true;
    if (!win::WriteFile(out, block, got)) {
      // Half an append is no file anyone wrote: it gets its old length back too.
      FailWithLastError(failure, false);
      Restore(out, destination, oldLength, created);
      return false;
    }
  }
}

}  // namespace agent
