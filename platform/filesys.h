// The file system of the station as Windows shows it: attributes, directories, delete, move,
// copy, file times and information by path, the current directory, and path names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/filetime.h"

namespace win {

enum : DWORD {
  FILE_ATTRIBUTE_READONLY = 0x1,
  FILE_ATTRIBUTE_HIDDEN = 0x2,
  FILE_ATTRIBUTE_SYSTEM = 0x4,
  FILE_ATTRIBUTE_DIRECTORY = 0x10,
  FILE_ATTRIBUTE_ARCHIVE = 0x20,
  FILE_ATTRIBUTE_NORMAL = 0x80,
};
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

enum : DWORD {
  MOVEFILE_REPLACE_EXISTING = 1,
  MOVEFILE_COPY_ALLOWED = 2,
  MOVEFILE_DELAY_UNTIL_REBOOT = 4,
};

// Attributes of a file or directory; NORMAL alone when no other bit is set. INVALID_FILE_ATTRIBUTES
// with the last error 2 (no such file), 3 (no such directory on the way) or a path error.
DWORD GetFileAttributes(const std::string& path);

// Sets READONLY, HIDDEN, SYSTEM and ARCHIVE (NORMAL or 0 clears them); other bits are ignored.
// Errors as GetFileAttributes.
bool SetFileAttributes(const std::string& path, DWORD attributes);

// Creates one directory (the security attributes are accepted and ignored). Errors: 183 when the
// name exists, 3 when its parent does not, path errors.
bool CreateDirectory(const std::string& path, const void* securityAttributes = nullptr);

// Removes an empty directory. Errors: 2/3 missing, 267 (ERROR_DIRECTORY) a file, 145 not empty,
// 5 read-only or a drive root, the process's current directory: 32 (NT family), 16 (95 family).
bool RemoveDirectory(const std::string& path);

// Deletes a file. Errors: 2/3 missing, 5 read-only or a directory, 32 open by someone without
// FILE_SHARE_DELETE (95 family: open by anyone) or a running program.
bool DeleteFile(const std::string& path);

// MoveFileEx with MOVEFILE_COPY_ALLOWED.
bool MoveFile(const std::string& from, const std::string& to);

// Renames or moves a file or directory. Errors: 2/3 source missing, 183 target exists without
// MOVEFILE_REPLACE_EXISTING, 5 target read-only, a directory, in use or a running program, or
// the source is a drive root, 32 source open without FILE_SHARE_DELETE, 17 another drive without
// MOVEFILE_COPY_ALLOWED (or a directory to another drive). Across drives a file is copied and then
// deleted; when the delete fails the move still succeeds and the source stays, as Windows does.
// MOVEFILE_DELAY_UNTIL_REBOOT registers the move for the next system start instead (the NT family:
// PendingFileRenameOperations of HKLM\SYSTEM\CurrentControlSet\Control\Session Manager, in order;
// an empty `to` deletes `from` then). Errors then: 120 on the 95 family, 87 with
// MOVEFILE_COPY_ALLOWED, 2/3 `from` missing, path errors of either path, registry errors.
bool MoveFileEx(const std::string& from, const std::string& to, DWORD flags);

// The 95 family's restart replacements: appends "destination=source" as a line of its own at the
// end of [rename] of WININIT.INI in the Windows directory (the section holds the same key many
// times: every "NUL" entry deletes its own file). Errors as WritePrivateProfileString.
bool AppendWininitRename(const std::string& destination, const std::string& source);

// One replacement left for the next system start and what became of it.
struct PendingMove {
  std::string from;        // the file that replaces, or that is deleted
  std::string to;          // the file replaced; empty: from is deleted
  bool replace = false;    // an existing `to` is replaced
  bool fromWininit = false;  // [rename] of WININIT.INI, else the NT family's registry list
  bool done = false;
  DWORD error = 0;         // why it could not be done
};

// What a system start does before any service starts: carries out the registry list, then the
// [rename] entries of WININIT.INI, each in its order. A move that cannot be done is kept for the
// next start; the rest are removed. Returns every entry with its outcome.
std::vector<PendingMove> CarryOutPendingMoves();
// The pending moves as they stand, without carrying them out.
std::vector<PendingMove> ListPendingMoves();

// Copies bytes, last-write time and attributes (plus ARCHIVE); nothing is flushed. Errors: 2/3 source missing, 5
// source a directory or target read-only, 32 target or source in use, 80 target exists and
// failIfExists; a failure while writing removes the partial target.
bool CopyFile(const std::string& from, const std::string& to, bool failIfExists);

// What GetFileAttributesEx tells.
struct FileInformation {
  DWORD attributes = 0;
  FILETIME creationTime, lastAccessTime, lastWriteTime;
  std::uint64_t size = 0;  // 0 for a directory
};
bool GetFileInformation(const std::string& path, FileInformation* info);

// Size of a file by path; -1 with the last error (5 for a directory).
std::int64_t GetFileSize(const std::string& path);

// Times by path; a null pointer skips that time. The host keeps no settable creation time:
// SetFileTime ignores it.
bool GetFileTime(const std::string& path, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
bool SetFileTime(const std::string& path, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);

// The current directory as a full DOS path ("C:\" at start).
std::string GetCurrentDirectory();
// Errors: 2/3 missing, 267 (ERROR_DIRECTORY) not a directory, path errors.
bool SetCurrentDirectory(const std::string& path);
// Upper-case letter of the current directory's drive; 0 when it is a UNC path.
char GetCurrentDrive();

// Full DOS path without disk access; *filePart (when not null) gets the offset of the last
// name, or npos when the path ends in a backslash. A trailing backslash is kept. Fails with 5 for
// ".." past the root, as every path function does.
bool GetFullPathName(const std::string& path, std::string* full, size_t* filePart = nullptr);

// The station has no 8.3 names: an existing path comes back as given. 2/3 when it does not exist.
bool GetShortPathName(const std::string& path, std::string* shortPath);
bool GetLongPathName(const std::string& path, std::string* longPath);

// DOS path of the running program: DESKWARD_MODULE_DOS when set (the station's program start sets
// it), else the program's host file mapped to its drive path when it lies under a drive, else
// <Windows directory>\SYSTEM32\<FILE NAME>. Never fails.
std::string GetModuleFileName(std::nullptr_t module = nullptr);

// The DOS path of a host path under a drive root or a share (the longest root wins); false when
// it lies under none.
bool HostToDosPath(const std::string& host, std::string* dos);

}  // namespace win
