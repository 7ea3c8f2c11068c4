// The steps that the plain copy and the versioned install share: the destination's tests, the
// search for source files, destination naming, free space, new directories and the temporary
// name of a destination in use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/methods/file_op_context.h"
#include "agent/methods/notification_sink.h"
#include "platform/filesys.h"
#include "platform/filesys.h"
#include "platform/find.h"

namespace agent::copysteps {

// The destination as the engine writes it, and whether its tests are made (no leading "#").
struct Destination {
  std::string path;
  bool checked = true;
};
Destination ParseDestination(const std::string& given);

// -104 with 32796 "The volume is read-only." for a checked destination on a CD-ROM drive.
bool RefuseReadOnlyVolume(FileOpContext& ctx, const Destination& destination);

bool OnCdRom(const std::string& path);

// A file of the source pattern and its full name.
struct SourceFile {
  win::FindData data;
  std::string path;
};

// Ordinary and read-only files of the pattern; hidden and system ones too when nothing else was
// found and the pattern names one existing file. None: -103 with the pattern and cause 2.
bool FindSources(FileOpContext& ctx, const std::string& pattern, std::vector<SourceFile>* found);

// The destination file of one found file: a final name equal to the pattern's (without case) is
// cut off; then a final "\" or an existing directory takes the found name.
std::string DestinationName(const std::string& destination, const std::string& pattern, const std::string& foundName);

// What every copied file needs on its drive beyond its own size.
constexpr uint64_t kFreeSpaceReserve = 100000;

// Free bytes of the drive that holds path; false when they cannot be read.
bool FreeBytes(const std::string& path, uint64_t* free);

// Room for size bytes plus 100000, twice that under a sink (the backup copy): -103 with cause 3
// when the free space cannot be read, -104 with cause 13 when it is too small.
bool CheckFreeSpace(FileOpContext& ctx, const std::string& destination, uint64_t size, const NotificationSink& sink);

// The same test for the files of one operation: the drive's free space is read for the first
// file and counted down by what each file adds; it is read again whenever the count says there
// is no room, so a file is refused only on a fresh reading.
class FreeSpace {
 public:
  bool Check(FileOpContext& ctx, const std::string& destination, uint64_t size, const NotificationSink& sink);

 private:
  bool Read(FileOpContext& ctx, const std::string& destination, const std::string& root);
  std::string m_root;  // the drive the count is for; empty until read
  uint64_t m_free = 0;
};

// A found file's status as its search read it.
win::FileInformation StatusOf(const SourceFile& file);

// Every missing directory of the destination file's path, each announced (128, directory + "\")
// before it is made: -104 with cause 5 when one cannot be made, cause 13 when refused. *made
// tells whether the file's own directory is new (then it holds only what this operation writes).
bool MakeDestinationDirectories(FileOpContext& ctx, const std::string& destination, const NotificationSink& sink,
                                bool* made);

// Announces a destination to back up (128): -104 with cause 13 when refused.
bool AnnounceBackup(FileOpContext& ctx, const std::string& destination, const NotificationSink& sink);

// The name a destination in use is written under: its last character replaced by "~".
std::string TemporaryName(const std::string& destination);

// Puts the file written under the temporary name on disk and announces the replacement (133,
// destination "=" temporary); a refusal removes the temporary file: -104 with cause 13.
bool AnnounceRestartReplace(FileOpContext& ctx, const std::string& destination, const std::string& temporary,
                            const NotificationSink& sink);

}  // namespace agent::copysteps
