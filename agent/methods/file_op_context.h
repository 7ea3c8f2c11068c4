// FileOpContext: the error code and text of the last file operation of a run, turned into a
// numbered message (900 + |code|) only when a caller reports it.
#pragma once

#include <cstdint>
#include <string>

namespace agent {

// The file error causes of the class library's file exceptions (0 to 14).
enum class FileErrorCause : int {
  None = 0,
  Generic = 1,
  FileNotFound = 2,
  BadPath = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidFile = 6,
  RemoveCurrentDir = 7,
  DirectoryFull = 8,
  BadSeek = 9,
  HardIO = 10,
  SharingViolation = 11,
  LockViolation = 12,
  DiskFull = 13,
  EndOfFile = 14,
};

// Message number of a file error cause; a cause outside 0..14 counts as 1.
unsigned FileErrorMessage(int cause);

// The cause for a Windows error number, as the class library's file exceptions map them.
FileErrorCause CauseFromWinError(uint32_t winError);

class FileOpContext {
 public:
  virtual ~FileOpContext() = default;

  // Sets the code with the text of a numbered detail message as the error text.
  void SetError(int32_t code, unsigned detailMessage);
  // Sets the code with text " (" + the detail message's text + ")".
  void SetError(int32_t code, const std::string& text, unsigned detailMessage);
  // Sets the code with text " (" + detail + ")" (or text alone when detail is empty);
  // true when code is 0.
  bool SetError(int32_t code, const std::string& text, const std::string& detail);
  // Sets the code with the text and the detail of a file error cause.
  void SetFileError(int32_t code, const std::string& text, int cause);
  void Clear() { SetError(0, std::string(), std::string()); }

  int32_t ErrorCode() const { return m_errorCode; }
  const std::string& ErrorText() const { return m_errorText; }

  // The message for the current error: 900 + |code| used as a format with the text, or the
  // text alone when that number has no text. Empty when there is no error.
  std::string ErrorMessage() const;

 private:
  int32_t m_errorCode = 0;
  std::string m_errorText;
};

}  // namespace agent
