// Copy: the plain copy of the engine, file by file in the order the search found them.
#include "agent/methods/copy_engine.h"

#include <cctype>
#include <unordered_set>
#include <vector>

#include "agent/methods/copy_engine_steps.h"
#include "agent/methods/local_file_ops.h"
#include "agent/methods/local_path.h"
#include "platform/filesys.h"
#include "platform/find.h"
#include "platform/path.h"

namespace agent {

namespace {

using copysteps::SourceFile;

// Flag 8: the destination already is this file.
bool SameFile(const win::FileInformation& source, const win::FileInformation& destination) {
  return win::CompareFileTime(source.lastWriteTime, destination.lastWriteTime) == 0 &&
         source.attributes == destination.attributes && source.size == destination.size;
}

std::string LastName(const std::string& path) {
  std::string directory, name;
  localpath::SplitDirectory(path, &directory, &name);
  return name;
}

// The name the destination has on disk (the DOS path may spell it in another case).
std::string ActualName(const std::string& path) {
  std::vector<win::FindData> entries = win::FindFiles(path, win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM);
  return entries.empty() ? LastName(path) : entries.front().cFileName;
}

// A pattern copied onto one existing file: only the file of that name (a found name that is its
// own short name) goes there.
bool OtherFileOfPattern(const std::string& pattern, const SourceFile& file, const std::string& destination) {
  if (pattern.find('*') == std::string::npos) return false;
  std::string shortPath;
  if (!win::GetShortPathName(file.path, &shortPath) || LastName(shortPath) != file.data.cFileName) return false;
  return !win::EqualNoCase(ActualName(destination), file.data.cFileName);
}

bool SkipsExisting(const std::string& pattern, const SourceFile& file, const win::FileInformation& source,
                   const std::string& destination, const win::FileInformation& existing, uint32_t flags) {
  if ((flags & CopySkipSame) && SameFile(source, existing)) return true;
  return OtherFileOfPattern(pattern, file, destination);
}

bool IsReadOnly(const std::string& path) {
  win::DWORD attributes = localpath::Attributes(path);
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_READONLY);
}

// The bytes, into `written` (the destination or its temporary name). An append under a
// temporary name starts from a copy of the destination, so the restart does not replace the
// destination by the source alone.
bool CopyBytes(FileOpContext& ctx, const std::string& source, const std::string& destination,
               const std::string& written, uint32_t flags) {
  if (!(flags & CopyAppend)) {
    if (win::CopyFile(source, written, false)) return true;
    ctx.SetError(CopyFailed, destination, std::string());
    return false;
  }
  if (written != destination && !win::CopyFile(destination, written, false)) {
    ctx.SetError(CopyFailed, destination, std::string());
    return false;
  }
  BlockCopyFailure failure;
  if (BlockCopy(source, written, &failure)) return true;
  ctx.SetFileError(CopyFailed, failure.sourceSide ? source : destination, failure.cause);
  return false;
}

// Names folded for the written-names set (the station's code page has no lead bytes).
std::string Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return folded;
}

struct CopyJob {
  const std::string& pattern;
  uint32_t flags;
  const NotificationSink& sink;
  bool checked;
  copysteps::FreeSpace space;
  // In a directory this operation made, a destination exists only when it wrote it: no name
  // there needs looking up on disk.
  bool freshDirectory = false;
  std::string freshPath;
  std::unordered_set<std::string> written;
};

bool DestinationInformation(const CopyJob& job, const std::string& destination, win::FileInformation* existing) {
  std::string directory, name;
  localpath::SplitDirectory(destination, &directory, &name);
  if (job.freshDirectory && win::EqualNoCase(directory, job.freshPath) && !job.written.count(Folded(destination))) {
    return false;
  }
  return win::GetFileInformation(destination, existing);
}

bool CopyOne(FileOpContext& ctx, CopyJob& job, const SourceFile& file, const std::string& destination,
             bool first) {
  // The search read the file's status; one that is gone by now fails at the copy.
  const win::FileInformation source = copysteps::StatusOf(file);
  if (job.checked && !job.space.Check(ctx, destination, source.size, job.sink)) return false;
  if (first) {
    if (!copysteps::MakeDestinationDirectories(ctx, destination, job.sink, &job.freshDirectory)) return false;
    std::string name;
    localpath::SplitDirectory(destination, &job.freshPath, &name);
  }
  win::FileInformation existing;
  bool exists = DestinationInformation(job, destination, &existing);
  if (exists && SkipsExisting(job.pattern, file, source, destination, existing, job.flags)) return true;
  if (!copysteps::AnnounceBackup(ctx, destination, job.sink)) return false;
  std::string written = destination;
  if (exists) {
    if (job.flags & CopyClearAttributes) win::SetFileAttributes(destination, 0);  // a failure shows at the copy
    if (job.sink && !IsReadOnly(destination) &&
        ((job.flags & CopyReplaceAtRestart) || IsFileInUse(destination))) {
      written = copysteps::TemporaryName(destination);
    }
  }
  if (!CopyBytes(ctx, file.path, destination, written, job.flags)) return false;
  if (job.freshDirectory) job.written.insert(Folded(destination));
  if (written == destination) return true;
  return copysteps::AnnounceRestartReplace(ctx, destination, written, job.sink);
}

}  // namespace

bool Copy(FileOpContext& ctx, const std::string& source, const std::string& destination, uint32_t flags,
          const NotificationSink& sink) {
  ctx.Clear();
  copysteps::Destination target = copysteps::ParseDestination(destination);
  if (!copysteps::RefuseReadOnlyVolume(ctx, target)) return false;
  std::vector<SourceFile> found;
  if (!copysteps::FindSources(ctx, source, &found)) return false;
  CopyJob job{source, flags, sink, target.checked, {}, false, std::string(), {}};
  for (size_t i = 0; i < found.size(); ++i) {
    std::string name = copysteps::DestinationName(target.path, source, found[i].data.cFileName);
    if (!CopyOne(ctx, job, found[i], name, i == 0)) return false;
  }
  return true;
}

}  // namespace agent
