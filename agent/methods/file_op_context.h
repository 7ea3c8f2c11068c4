// FileOpContext: the error code and text of the last file operation of a run, turned into a
// numbered message (900 + |code|) only when a caller reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/link/path_operations.h"
#include "platform/module.h"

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

// Error codes of the file operations; each is shown as message 900 + |code|.
enum FileOpError : int32_t {
  FileNotLocated = -102,     // 1002 "Unable to locate requested file %s"
  FileInvalid = -103,        // 1003 "The file is invalid %s"
  CannotCreate = -104,       // 1004 "Unable to create destination file %s"
  CopyFailed = -120,         // 1020 "Copy failed. %s"
  CannotMakeDirectory = -121,  // 1021 "Unable to make directory. %s"
  CannotExpandArchive = -122,  // 1022 "Unable to expand archive file. %s"
  CannotRemove = -123,       // 1023 "Unable to remove requested file. %s"
  CannotCompress = -124,     // 1024 "Unable to compress file. %s"
  CannotExpand = -125,       // 1025 "Unable to expand file. %s"
};

// Also the path operations' error sink (agent/link/path_operations.h).
class FileOpContext : public FileErrorSink {
 public:
  FileOpContext() = default;
  // A copy takes the error state and the window, not the archive library: each context loads
  // its own.
  FileOpContext(const FileOpContext& other);
  FileOpContext& operator=(const FileOpContext& other);
  ~FileOpContext() override;

  // Sets the code with the text of a numbered detail message as the error text.
  void SetError(int32_t code, unsigned detailMessage) override;
  // Sets the code with text " (" + the detail message's text + ")".
  void SetError(int32_t code, const std::string& text, unsigned detailMessage);
  // Sets the code with text " (" + detail + ")" (or text alone when detail is empty);
  // true when code is 0.
  bool SetError(int32_t code, const std::string& text, const std::string& detail);
  // Sets the code with the text and the detail of a file error cause.
  void SetFileError(int32_t code, const std::string& text, int cause);
  void Clear() { SetError(0, std::string(), std::string()); }
  // The error sink's forms: the text as it is; the file error cause of a Windows error number.
  void SetErrorText(int32_t code, const std::string& text) override { SetError(code, text, std::string()); }
  void SetWinFileError(int32_t code, const std::string& text, uint32_t winError) override {
    SetFileError(code, text, static_cast<int>(CauseFromWinError(winError)));
  }

  int32_t ErrorCode() const { return m_errorCode; }
  const std::string& ErrorText() const { return m_errorText; }
  // Copies the error text into buffer (size bytes with the final NUL), cut to fit.
  void CopyErrorText(char* buffer, size_t size) const;

  // The message for the current error: 900 + |code| used as a format with the text, or the
  // text alone when that number has no text. Empty when there is no error.
  std::string ErrorMessage() const;

  // The window whose dialog messages a long operation keeps moving, or none (null).
  void SetWindow(void* window) { m_window = window; }
  void* Window() const { return m_window; }

  // An export of the archive library PAKLIB32.DLL, which is loaded on first use (critical-error
  // boxes off meanwhile) and kept. Null on failure, with the error set to code and text plus
  // detail 57370 "Unable to load library PAKLIB.DLL" or 57371 "GetProcAddress failed on
  // PAKLIB.DLL".
  win::FARPROC ArchiveLibraryExport(const char* name, int32_t code, const std::string& text);

 private:
  void* m_window = nullptr;
  int32_t m_errorCode = 0;
  std::string m_errorText;
  win::HMODULE m_archiveLibrary = nullptr;
};

}  // namespace agent
