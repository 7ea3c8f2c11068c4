// CFile over the share-mode file handles, and the cause table of file errors.
#include "platform/cfile.h"

#include <algorithm>
#include <vector>

namespace win {

namespace {

// Used only by OsErrorToCause, where it shares the badSeek cause with ERROR_SEEK.
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;

// Only the low two bits choose the access, and a value that is neither modeWrite nor modeReadWrite
// counts as reading. Read, Write and SetLength ask this again about m_flags, so the rights checked
// later are the ones Open requested.
DWORD AccessOf(unsigned flags) {
  switch (flags & 0x3) {
    case CFile::modeWrite: return GENERIC_WRITE;
    case CFile::modeReadWrite: return GENERIC_READ | GENERIC_WRITE;
    default: return GENERIC_READ;
  }
}

// The flags say what others are denied, while the FILE_SHARE bits say what they are allowed, so
// each case returns the opposite right: shareDenyWrite leaves others FILE_SHARE_READ.
DWORD ShareOf(unsigned flags) {
  switch (flags & 0x70) {
    case CFile::shareDenyWrite: return FILE_SHARE_READ;
    case CFile::shareDenyRead: return FILE_SHARE_WRITE;
    case CFile::shareDenyNone: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default: return 0;  // shareExclusive and shareCompat
  }
}

// modeNoTruncate matters only together with modeCreate; without modeCreate the file must already
// exist and keeps its contents.
DWORD DispositionOf(unsigned flags) {
  if (!(flags & CFile::modeCreate)) return OPEN_EXISTING;
  return (flags & CFile::modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
}

}  // namespace

// Many system errors fold into one cause, so the exact code survives only in m_lOsError, which
// Fail stores beside the cause.
int CFileException::OsErrorToCause(DWORD winError) {
  switch (winError) {
    case ERROR_SUCCESS: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_CURRENT_DIRECTORY: return removeCurrentDir;
    case ERROR_NO_MORE_FILES: return directoryFull;
    case ERROR_SEEK:
    case ERROR_NEGATIVE_SEEK: return badSeek;
    case ERROR_GEN_FAILURE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT: return hardIO;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_LOCK_VIOLATION: return lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    default: return generic;
  }
}

// The result is always false, so a caller can record the error and return in one statement. The
// file name comes from m_path, which must be set before anything can fail.
bool CFile::Fail(DWORD winError) {
  m_error.m_cause = CFileException::OsErrorToCause(winError);
  m_error.m_lOsError = winError;
  m_error.m_strFileName = m_path;
  SetLastError(winError);
  return false;
}

// Any file already open is closed first, so a failed Open leaves the object closed rather than on
// its old file. The error is copied out on success too, which clears what an earlier call left in
// the caller's object.
bool CFile::Open(const std::string& fileName, unsigned openFlags, CFileException* error) {
  m_file.Close();
  m_path = fileName;
  m_flags = openFlags;
  m_error = CFileException{};
  m_file = CreateFile(fileName, AccessOf(openFlags), ShareOf(openFlags), DispositionOf(openFlags));
  if (!m_file) FailFromLastError();
  else m_error.m_strFileName = fileName;
  if (error) *error = m_error;
  return IsOpen();
}

bool CFile::Read(void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  // Rights are checked against the open flags before the system is asked, so reading a modeWrite
  // file always reports ERROR_ACCESS_DENIED.
  if (!(AccessOf(m_flags) & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
  return ReadFile(m_file, buffer, count, done) || FailFromLastError();
}

bool CFile::Write(const void* buffer, size_t count) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (!(AccessOf(m_flags) & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  return WriteFile(m_file, buffer, count) || FailFromLastError();
}

// A false result can also mean end of file or a maxChars of 0; neither of these goes through Fail,
// so m_error keeps its earlier value.
bool CFile::ReadString(std::string* line, size_t maxChars) {
  line->clear();
  std::uint64_t start = 0;
  if (maxChars == 0 || !GetPosition(&start)) return false;
  // One read of the longest line allowed, then the position goes back to just past the line.
  std::vector<char> buffer(maxChars + 1);
  size_t got = 0;
  if (!Read(buffer.data(), buffer.size(), &got)) return false;
  if (got == 0) return false;
  size_t lf = std::string(buffer.data(), got).find('\n');
  // The buffer has one byte more than maxChars so that a line of exactly that length is seen with
  // its line feed. With maxChars 4, "abcd\n" gives take 4 and consumed 5, while "abcdef\n" gives
  // "abcd" and consumed 4, leaving "ef\n" for the next call.
  size_t take = lf != std::string::npos && lf <= maxChars ? lf : std::min(got, maxChars);
  size_t consumed = lf != std::string::npos && lf <= maxChars ? lf + 1 : take;
  line->assign(buffer.data(), take);
  // The carriage return goes only when its line feed was found within the limit, and it counts
  // towards maxChars because it is removed after the cut.
  if (Text() && lf != std::string::npos && lf <= maxChars && !line->empty() && line->back() == '\r') line->pop_back();
  // If this seek fails the result is false although the line is already filled in.
  return Seek(static_cast<std::int64_t>(start + consumed), begin);
}

bool CFile::WriteString(const std::string& text) {
  if (!Text()) return Write(text.data(), text.size());
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // Each line feed gains a carriage return whatever precedes it, so "a\nb" is written as four
    // bytes.
    if (c == '\n') out += '\r';
    out += c;
  }
  return Write(out.data(), out.size());
}

// On failure newPosition is left unwritten; it may be null when the caller does not need the
// position.
bool CFile::Seek(std::int64_t offset, SeekPosition from, std::uint64_t* newPosition) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  std::int64_t pos = 0;
  DWORD method = from == begin ? FILE_BEGIN : from == current ? FILE_CURRENT : FILE_END;
  if (!SetFilePointer(m_file, offset, method, &pos)) return FailFromLastError();
  if (newPosition) *newPosition = static_cast<std::uint64_t>(pos);
  return true;
}

// Moving by zero from the current place changes nothing but reports the position, with Seek's
// check for a closed file.
bool CFile::GetPosition(std::uint64_t* position) { return Seek(0, current, position); }

bool CFile::GetLength(std::uint64_t* length) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  std::int64_t size = GetFileSize(m_file);
  if (size < 0) return FailFromLastError();
  *length = static_cast<std::uint64_t>(size);
  return true;
}

bool CFile::SetLength(std::uint64_t length) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (!(AccessOf(m_flags) & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  // SetEndOfFile acts at the file pointer, so the pointer has to move first. It stays at the new
  // end afterwards; the earlier position is not restored.
  if (!Seek(static_cast<std::int64_t>(length), begin)) return false;
  return SetEndOfFile(m_file) || FailFromLastError();
}

bool CFile::Flush() {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  return FlushFileBuffers(m_file) || FailFromLastError();
}

// Closing a file that is not open is an error, so a second Close returns false.
bool CFile::Close() {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  m_file.Close();
  return true;
}

}  // namespace win
