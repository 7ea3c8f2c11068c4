// FileRewrite: a script or settings file replaced whole and atomically, through a temporary file
// beside it, so that a crash or a full disk leaves either the old or the new file.
#pragma once

#include <string>
#include <string_view>

#include "agent/methods/file_op_context.h"
#include "platform/file.h"
#include "platform/filesys.h"

namespace agent {

// Error codes of the profile and rewrite operations, shown as message 900 + |code|.
enum : int32_t {
  kErrorNoFile = -101,            // 1001 "Unable to find source file %s"
  kErrorInvalidFile = -103,       // 1003 "The file is invalid %s" (a network path)
  kErrorCannotCreate = -104,      // 1004 "Unable to create destination file %s"
  kErrorEmptyKey = -111,          // 1011 "There is a syntax error in the following command: %s"
  kErrorNoSection = -141,         // 1041 "Section %s not found in .INI file"
};

// A file's times and attributes, read before a rewrite so they can be put back.
struct FileStatus {
  bool valid = false;  // attributes were read
  bool times = false;  // the times were read and are to be put back
  win::DWORD attributes = 0;
  win::FILETIME creation, lastAccess, lastWrite;
};
FileStatus ReadFileStatus(const std::string& path);

// The temporary-name rule: the last character of the path replaced by the first letter A..Y that
// gives a name not in use; when all are, the character before it is varied the same way, and so
// on through the file name. Creates the file (new, exclusive) and returns it open for writing.
// No free name: false with -104 and the path; another failure to create: -104 with its cause.
bool CreateTemporaryBeside(FileOpContext& ctx, const std::string& path, win::FileHandle* file, std::string* tempPath);

// Writes content to a temporary file beside path, flushes it, gives it the status (attributes
// when valid, times when asked) and renames it over path. original, when given, is the caller's
// handle on path that keeps other writers out; it is closed just before the rename, which an
// open file would refuse. On any failure the temporary file is removed, path is untouched and
// ctx holds -104 with the path and the cause.
// *created (when given) tells whether the temporary file could be made, so a caller can tell a
// file that cannot be created from one that cannot be written.
bool ReplaceFileContent(FileOpContext& ctx, const std::string& path, std::string_view content,
                        const FileStatus& status, win::FileHandle* original = nullptr, bool* created = nullptr);

// Opens an existing file for a rewrite: read and write, writes by others denied while it is
// read. *missing tells a file that does not exist apart from one that cannot be opened; for the
// latter ctx holds -104 with the cause.
bool OpenForRewrite(FileOpContext& ctx, const std::string& path, win::FileHandle* file, bool* missing);

// Sets ctx to code with the path and the cause of the last platform error.
void SetErrorFromLastError(FileOpContext& ctx, int32_t code, const std::string& path);

}  // namespace agent
