// SetAttributesLocal: attributes of the files of a pattern, each change announced as its undo line.
#include <string>

#include "agent/methods/local_file_ops.h"
#include "agent/methods/local_path.h"
#include "platform/filesys.h"
#include "platform/find.h"

namespace agent {

namespace {
// The DOS attribute byte: read-only, hidden, system, volume, directory, archive.
constexpr win::DWORD kAttributeByte = 0x3f;
}  // namespace

// Attributes change file by file, so a failure part way returns false with the earlier files
// already changed.
bool SetAttributesLocal(FileOpContext& ctx, const std::string& path, win::DWORD set, win::DWORD clear,
                        const NotificationSink& sink) {
  const win::DWORD filter = win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM |
                            win::FILE_ATTRIBUTE_ARCHIVE;
  std::vector<win::FindData> files = win::FindFiles(path, filter);
  // A pattern that matches nothing is an error, not an empty success.
  if (files.empty()) return ctx.SetError(FileInvalid, path, std::string());
  std::string dir, name;
  localpath::SplitDirectory(path, &dir, &name);
  for (const win::FindData& entry : files) {
    win::DWORD old = entry.dwFileAttributes & kAttributeByte;
    // With old equal to set, (old & ~clear) | set gives old again whatever clear holds, so no undo
    // line or write is needed.
    if (old == set) continue;
    std::string full = localpath::Join(dir, entry.cFileName);
    std::string data = full + "," + std::to_string(old) + "," + std::to_string(clear);
    // The undo line goes out before the write, so a refusal leaves this file as it was.
    if (sink && sink.Notify(NotifyUndoScript, FileServiceLine("FileAttributes", data)) != 0) {
      ctx.SetFileError(CannotCreate, full, static_cast<int>(FileErrorCause::DiskFull));
      return false;
    }
    // For a bit in both masks set wins, because it is applied last. Old 0x21 with set 0x02 and
    // clear 0x01 gives 0x22.
    if (!win::SetFileAttributes(full, (old & ~clear) | set)) return ctx.SetError(FileInvalid, full, std::string());
  }
  return true;
}

}  // namespace agent
