// Steps shared by the plain copy and the versioned install.
#include "agent/methods/copy_engine_steps.h"

#include "agent/methods/copy_engine.h"
#include "agent/methods/local_file_ops.h"
#include "agent/methods/local_path.h"
#include "platform/drive.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/path.h"

namespace agent::copysteps {

namespace {

int Cause(FileErrorCause cause) { return static_cast<int>(cause); }

// "X:\" of a full drive path; empty for any other path.
std::string DriveRoot(const std::string& path) {
  // A path without a drive letter in second place, such as \\SRV\DATA, gives an empty root. The
  // callers read that differently: OnCdRom answers false, while FreeBytes fails, so the free-space
  // test refuses such a destination.
  std::string full = localpath::FullPath(path);
  return full.size() >= 2 && full[1] == ':' ? full.substr(0, 2) + "\\" : std::string();
}

}  // namespace

Destination ParseDestination(const std::string& given) {
  // Only the first character is cut off: "#C:\APP\X.EXE" becomes "C:\APP\X.EXE" with checked
  // false.
  if (!given.empty() && given[0] == kUncheckedDestinationMark) return {given.substr(1), false};
  return {given, true};
}

bool OnCdRom(const std::string& path) {
  std::string root = DriveRoot(path);
  return !root.empty() && win::GetDriveType(root) == win::DRIVE_CDROM;
}

bool RefuseReadOnlyVolume(FileOpContext& ctx, const Destination& destination) {
  if (!destination.checked || !OnCdRom(destination.path)) return true;
  ctx.SetError(CannotCreate, destination.path, 32796 /* "The volume is read-only." */);
  return false;
}

bool FindSources(FileOpContext& ctx, const std::string& pattern, std::vector<SourceFile>* found) {
  std::string directory, name;
  // Search entries carry a bare file name, so the directory is taken from the full path here and
  // joined to each of them below.
  localpath::SplitDirectory(localpath::FullPath(pattern), &directory, &name);
  std::vector<win::FindData> entries = win::FindFiles(pattern, 0);
  // The second search is for one exact name. A wildcard that matches nothing but hidden or system
  // files still ends in the error below.
  if (entries.empty() && !localpath::HasWildcard(pattern) && localpath::Exists(pattern)) {
    entries = win::FindFiles(pattern, win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM);
  }
  if (entries.empty()) {
    ctx.SetFileError(FileInvalid, pattern, Cause(FileErrorCause::FileNotFound));
    return false;
  }
  found->clear();
  for (win::FindData& entry : entries) {
    // The path must be built before the entry is moved from, because the move may leave cFileName
    // empty.
    std::string path = localpath::Join(directory, entry.cFileName);
    found->push_back({std::move(entry), std::move(path)});
  }
  return true;
}

std::string DestinationName(const std::string& destination, const std::string& pattern, const std::string& foundName) {
  std::string directory, patternName;
  localpath::SplitDirectory(pattern, &directory, &patternName);
  std::string name = destination;
  size_t slash = name.find_last_of('\\');
  // The backslash stays, so the next test appends the found name. With pattern "A:\*.*",
  // destination "C:\APP\*.*" is cut to "C:\APP\" and a found X.EXE goes to "C:\APP\X.EXE".
  if (slash != std::string::npos && win::EqualNoCase(name.substr(slash + 1), patternName)) name.resize(slash + 1);
  if (!name.empty() && name.back() == '\\') return name + foundName;
  if (localpath::IsDirectory(name)) return name + "\\" + foundName;
  return name;
}

bool FreeBytes(const std::string& path, uint64_t* free) {
  std::string root = DriveRoot(path);
  win::DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (root.empty() || !win::GetDiskFreeSpace(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
    return false;
  }
  *free = uint64_t{freeClusters} * sectorsPerCluster * bytesPerSector;
  return true;
}

bool CheckFreeSpace(FileOpContext& ctx, const std::string& destination, uint64_t size, const NotificationSink& sink) {
  // A new FreeSpace has no root yet, so each call reads the drive and no count carries over to the
  // next file.
  FreeSpace space;
  return space.Check(ctx, destination, size, sink);
}

bool FreeSpace::Read(FileOpContext& ctx, const std::string& destination, const std::string& root) {
  // Cleared before the reading, so that a failure leaves no old count in force and the next Check
  // reads again.
  m_root.clear();
  if (!FreeBytes(destination, &m_free)) {
    ctx.SetFileError(FileInvalid, destination, Cause(FileErrorCause::BadPath));
    return false;
  }
  m_root = root;
  return true;
}

bool FreeSpace::Check(FileOpContext& ctx, const std::string& destination, uint64_t size, const NotificationSink& sink) {
  const std::string root = DriveRoot(destination);
  // A file of 50000 bytes needs 150000 free bytes without a sink and 300000 with one.
  const uint64_t needed = (size + kFreeSpaceReserve) * (sink ? 2 : 1);
  bool fresh = false;
  if (m_root.empty() || !win::EqualNoCase(root, m_root)) {
    if (!Read(ctx, destination, root)) return false;
    fresh = true;
  }
  // A count that was just read is not read a second time. An older one is replaced first, and the
  // test below then decides on the new figure.
  if (m_free < needed && !fresh && !Read(ctx, destination, root)) return false;
  if (m_free < needed) {
    ctx.SetFileError(CannotCreate, destination, Cause(FileErrorCause::DiskFull));
    return false;
  }
  // Only the file's own size is counted down, neither the reserve nor the doubling: 1000000 free
  // bytes become 950000 after a file of 50000. The test above keeps this from going below zero.
  m_free -= size;
  return true;
}

win::FileInformation StatusOf(const SourceFile& file) {
  win::FileInformation status;
  status.attributes = file.data.dwFileAttributes;
  status.creationTime = file.data.ftCreationTime;
  status.lastAccessTime = file.data.ftLastAccessTime;
  status.lastWriteTime = file.data.ftLastWriteTime;
  status.size = file.data.FileSize();
  return status;
}

bool MakeDestinationDirectories(FileOpContext& ctx, const std::string& destination, const NotificationSink& sink,
                                bool* made) {
  *made = false;
  std::string directory, name;
  localpath::SplitDirectory(destination, &directory, &name);
  if (directory.empty() || localpath::IsDirectory(directory)) return true;
  // *made may become true only on success: the plain copy then takes a name it has not written in
  // that directory as absent, without looking on disk.
  if (MakeDirectoryLocal(ctx, directory, sink)) return *made = true;
  // A refusal keeps its -104 and cause 13; a directory that cannot be made is -104 here.
  if (ctx.ErrorCode() != CannotCreate) ctx.SetFileError(CannotCreate, directory, Cause(FileErrorCause::AccessDenied));
  return false;
}

bool AnnounceBackup(FileOpContext& ctx, const std::string& destination, const NotificationSink& sink) {
  // Without a sink there is nobody to ask and the step passes. Any answer but 0 is a refusal,
  // reported with the same code and cause as a full drive.
  if (!sink || sink.Notify(NotifyBackupFiles, destination) == 0) return true;
  ctx.SetFileError(CannotCreate, destination, Cause(FileErrorCause::DiskFull));
  return false;
}

std::string TemporaryName(const std::string& destination) {
  std::string temporary = destination;
  // "C:\APP\X.DLL" becomes "C:\APP\X.DL~", in the same directory, so the later rename stays on one
  // volume.
  if (!temporary.empty()) temporary.back() = '~';
  return temporary;
}

bool AnnounceRestartReplace(FileOpContext& ctx, const std::string& destination, const std::string& temporary,
                            const NotificationSink& sink) {
  // The restart publishes the temporary file by a rename: its bytes must be on disk first.
  win::FileHandle written = win::CreateFile(
      temporary, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
      win::OPEN_EXISTING);
  if (!written || !win::FlushFileBuffers(written)) {
    ctx.SetFileError(CopyFailed, temporary, Cause(CauseFromWinError(win::GetLastError())));
    return false;
  }
  // Closed before the sink is told and before a refusal deletes the file, since Windows completes
  // a delete only when the last handle is closed.
  written.Close();
  if (!sink || sink.Notify(NotifyRestartReplace, destination + "=" + temporary) == 0) return true;
  win::DeleteFile(temporary);
  ctx.SetFileError(CannotCreate, destination, Cause(FileErrorCause::DiskFull));
  return false;
}

}  // namespace agent::copysteps
