// File handles with Windows share modes: a file opened "deny write" by one process is in use
// (ERROR_SHARING_VIOLATION) for every other opener that wants to write, in any process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/filetime.h"

namespace win {

enum : DWORD {
  GENERIC_READ = 0x80000000u,
  GENERIC_WRITE = 0x40000000u,
  FILE_SHARE_READ = 1,
  FILE_SHARE_WRITE = 2,
  FILE_SHARE_DELETE = 4,
};

enum : DWORD {
  CREATE_NEW = 1,
  CREATE_ALWAYS = 2,
  OPEN_EXISTING = 3,
  OPEN_ALWAYS = 4,
  TRUNCATE_EXISTING = 5,
};

enum : DWORD { FILE_BEGIN = 0, FILE_CURRENT = 1, FILE_END = 2 };

// An open file. Move-only; closing releases its share reservation.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd, std::string dosPath, int64_t sizeAtOpen = -1)
      : m_fd(fd), m_dosPath(std::move(dosPath)), m_sizeAtOpen(sizeAtOpen) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  explicit operator bool() const { return m_fd >= 0; }
  int native() const { return m_fd; }
  const std::string& dosPath() const { return m_dosPath; }
  // The size the open found (0 for a file it created or truncated), read before the share check:
  // a writer that held the file until then may have added to it since. -1 when not known.
  int64_t sizeAtOpen() const { return m_sizeAtOpen; }
  void Close();

 private:
  int m_fd = -1;
  std::string m_dosPath;
  int64_t m_sizeAtOpen = -1;
};

// Opens or creates a DOS path. access: GENERIC_READ and/or GENERIC_WRITE; share: FILE_SHARE_*
// bits that others may still do (without FILE_SHARE_DELETE the file cannot be deleted or renamed
// while open; the 95 family has no delete sharing and ignores the bit). A running program is in
// use for writers. An empty handle on failure, with the last error: 2, 3, 5 (a directory, or
// write to a read-only file), 32 (sharing violation), 80 (CREATE_NEW on an existing file), 123
// and the others of ResolvePath. A file it creates gets FILE_ATTRIBUTE_ARCHIVE.
FileHandle CreateFile(const std::string& dosPath, DWORD access, DWORD share, DWORD disposition);

// Reads up to size bytes; *done gets the count (0 at the end of the file).
bool ReadFile(FileHandle& file, void* buffer, size_t size, size_t* done);
// Writes all size bytes or fails (ERROR_DISK_FULL and friends).
bool WriteFile(FileHandle& file, const void* buffer, size_t size);
// Writes all size bytes at the end of the file, each write in one step that other writers of a
// shared file cannot split or overwrite (as a file opened for appending does). *newSize, when
// not null, gets the file's size after the write. Fails like WriteFile (its fault too).
bool AppendFile(FileHandle& file, const void* buffer, size_t size, int64_t* newSize = nullptr);
// Moves the file pointer; *newPos gets the new position when not null.
bool SetFilePointer(FileHandle& file, int64_t distance, DWORD method, int64_t* newPos = nullptr);
// Cuts or extends the file to the current file pointer.
bool SetEndOfFile(FileHandle& file);
// Size of an open file, or -1 with the last error set.
int64_t GetFileSize(FileHandle& file);
bool FlushFileBuffers(FileHandle& file);

// Times of an open file; a null pointer skips that time. The host keeps no settable creation
// time: SetFileTime ignores it (GetFileTime reports the birth time where the host has one).
bool GetFileTime(FileHandle& file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
bool SetFileTime(FileHandle& file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);

}  // namespace win
