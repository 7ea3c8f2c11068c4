// CFile: the class library's file class, with every failure returned as false and kept as a
// CFileException record (cause 0..14, Windows error, file name) instead of thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/file.h"

namespace win {

// What a failed file operation left: the cause numbers of the class library's file exception.
struct CFileException {
  enum Cause : int {
    none = 0,
    generic = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
  };

  int m_cause = none;
  DWORD m_lOsError = ERROR_SUCCESS;
  std::string m_strFileName;

  // The cause of a Windows error number, as the class library maps them; generic for numbers
  // it does not know. This is the one table: the agent's file-operation context uses it too.
  static int OsErrorToCause(DWORD winError);
};

class CFile {
 public:
  // Open flags, combined with |: one mode, one share, and modeCreate, modeNoTruncate, a type.
  enum OpenFlags : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,  // taken as shareExclusive, as on Win32
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,    // create, or truncate an existing file
    modeNoTruncate = 0x2000,  // with modeCreate: open an existing file as it is
    typeText = 0x4000,      // ReadString drops the CR of CR LF, WriteString writes LF as CR LF
    typeBinary = 0x8000,    // ReadString and WriteString leave bytes alone
  };
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  CFile() = default;
  CFile(CFile&&) noexcept = default;
  CFile& operator=(CFile&&) noexcept = default;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  ~CFile() = default;  // the handle closes itself

  // Opens fileName; on failure false, and *error (when not null) and GetError() tell why.
  bool Open(const std::string& fileName, unsigned openFlags, CFileException* error = nullptr);

  // Reads up to count bytes; *done gets the count, 0 at the end of the file (no failure).
  bool Read(void* buffer, size_t count, size_t* done);
  // Writes all count bytes or fails (diskFull, accessDenied for a file opened to read only).
  bool Write(const void* buffer, size_t count);

  // Reads one line of at most maxChars characters (without the LF); a longer line comes in
  // pieces. False at the end of the file (GetError().m_cause is none then) or on failure.
  bool ReadString(std::string* line, size_t maxChars);
  bool WriteString(const std::string& text);

  // Moves the position; a position before the start fails with badSeek.
  bool Seek(std::int64_t offset, SeekPosition from, std::uint64_t* newPosition = nullptr);
  bool GetPosition(std::uint64_t* position);
  bool GetLength(std::uint64_t* length);
  // Cuts or extends the file; the position moves to the new end, as the class library does.
  bool SetLength(std::uint64_t length);
  bool Flush();
  // Closes the file; false (invalidFile) when it was not open.
  bool Close();

  bool IsOpen() const { return static_cast<bool>(m_file); }
  const std::string& GetFilePath() const { return m_path; }
  // The last failure of this object (cause none after a successful Open).
  const CFileException& GetError() const { return m_error; }

 private:
  bool Fail(DWORD winError);
  bool FailFromLastError() { return Fail(GetLastError()); }
  bool Text() const { return !(m_flags & typeBinary); }

  FileHandle m_file;
  std::string m_path;
  unsigned m_flags = 0;
  CFileException m_error;
};

}  // namespace win
