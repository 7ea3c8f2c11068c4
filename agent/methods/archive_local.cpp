// The local archive operations: PAKLIB32.DLL's ExpandArchive, CompressFile and ExpandFile.
#include <string>

#include "agent/methods/local_file_ops.h"
#include "agent/methods/local_path.h"
#include "platform/filesys.h"
#include "platform/paklib/paklib.h"

namespace agent {

namespace {

// Clears only the read-only bit of an existing destination.
void ClearReadOnly(const std::string& path) {
  win::DWORD attributes = localpath::Attributes(path);
  if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_READONLY)) {
    // The other attributes are written back as they were: a hidden, read-only file stays hidden.
    win::SetFileAttributes(path, attributes & ~win::FILE_ATTRIBUTE_READONLY);
  }
}

// Makes each missing directory above a file path; false with the last error set.
bool MakeParentDirectories(const std::string& filePath) {
  std::string full = localpath::FullPath(filePath);
  // The search starts at index 3 to pass over the root "C:\". For "C:\A\B\F.TXT" it stops at 4 and
  // 6, giving "C:\A" and "C:\A\B"; the file name itself is not made into a directory.
  for (size_t i = full.find('\\', 3); i != std::string::npos; i = full.find('\\', i + 1)) {
    std::string dir = full.substr(0, i);
    if (!localpath::Exists(dir) && !win::CreateDirectory(dir)) return false;
  }
  return true;
}

void CopyTimes(const std::string& from, const std::string& to) {
  win::FILETIME creation, access, write;
  // Best effort: if the source times cannot be read, the destination keeps its own, and the
  // operation still counts as done.
  if (win::GetFileTime(from, &creation, &access, &write)) win::SetFileTime(to, &creation, &access, &write);
}

// Common path of CompressFile and ExpandFile, which differ in export name and error code. The
// destination is made ready first, so directories created here remain even if the export is not
// found or the call fails.
bool SingleFile(FileOpContext& ctx, const char* exportName, int32_t code, const std::string& source,
                const std::string& destination, uint32_t flags) {
  if ((flags & DeleteClearReadOnly) && localpath::Exists(destination)) ClearReadOnly(destination);
  if (!MakeParentDirectories(destination)) {
    // The last error must be read before another system call can replace it.
    ctx.SetFileError(code, source, static_cast<int>(CauseFromWinError(win::GetLastError())));
    return false;
  }
  // One pointer type serves both exports, so their signatures have to stay the same.
  auto call = reinterpret_cast<PaklibCompressFile>(ctx.ArchiveLibraryExport(exportName, code, source));
  if (!call) return false;
  if (call(destination.c_str(), source.c_str(), destination.c_str()) == 0) {
    return ctx.SetError(code, source, std::string());
  }
  // Runs after the library has written the file, since writing would change the times again.
  CopyTimes(source, destination);
  return true;
}

}  // namespace

bool ExpandArchiveLocal(FileOpContext& ctx, const std::string& archive, const std::string& destination, uint32_t flags,
                        const NotificationSink& sink) {
  auto expand = reinterpret_cast<PaklibExpandArchive>(ctx.ArchiveLibraryExport("ExpandArchive", CannotExpandArchive, archive));
  if (!expand) return false;
  int32_t code = 0;
  // The buffers start empty so that they can be read as text even if the library fails without
  // filling them.
  char text[PAKLIB_TEXT_SIZE] = "";
  char detail[PAKLIB_TEXT_SIZE] = "";
  char work[PAKLIB_WORK_SIZE] = "";
  // A nonzero result means success. PAKLIB_NOTIFY is added to the caller's flags, and the sink
  // supplies the target and message for it.
  if (expand(destination.c_str(), archive.c_str(), destination.c_str(), 0, &code, text, detail, flags | PAKLIB_NOTIFY,
             sink.Target(), sink.Message(), work) != 0) {
    return true;
  }
  // A failure without a code of its own must not read as success.
  ctx.SetError(code != 0 ? code : CannotExpandArchive, text[0] ? std::string(text) : archive, std::string(detail));
  return false;
}

bool CompressFileLocal(FileOpContext& ctx, const std::string& source, const std::string& destination, uint32_t flags) {
  return SingleFile(ctx, "CompressFile", CannotCompress, source, destination, flags);
}

bool ExpandFileLocal(FileOpContext& ctx, const std::string& source, const std::string& destination, uint32_t flags) {
  return SingleFile(ctx, "ExpandFile", CannotExpand, source, destination, flags);
}

}  // namespace agent
