// FileOpContext error state and the file-error table.
#include "agent/methods/file_op_context.h"

#include <cstring>

#include "agent/log/agent_log.h"
#include "agent/log/message_catalogue.h"
#include "platform/cfile.h"

namespace agent {

// Turns failures into a code and text that a context holds until a caller asks for the message.
// Windows error numbers become causes, and a cause picks the numbered message used as the detail
// in parentheses. Each setter replaces both code and text, so only the latest error survives.
unsigned FileErrorMessage(int cause) {
  // Ordered by the causes' meaning: 10 is the hardware error, 13 the full disk the copy reports.
  static const unsigned kTable[15] = {32797, 32798, 32799, 32800, 32801, 32806, 32808, 32809,
                                      32811, 32812, 32847, 32816, 32817, 32818, 32819};
  // Keeps the index inside the 15 entries: 13 gives 32818, while 15 becomes 1 and gives 32798.
  if (cause < 0 || cause > 14) cause = 1;
  return kTable[cause];
}

FileErrorCause CauseFromWinError(uint32_t winError) {
  return static_cast<FileErrorCause>(win::CFileException::OsErrorToCause(winError));
}

// The library handle stays null here; sharing it would make two destructors free one load.
FileOpContext::FileOpContext(const FileOpContext& other)
    : m_window(other.m_window), m_errorCode(other.m_errorCode), m_errorText(other.m_errorText) {}

FileOpContext& FileOpContext::operator=(const FileOpContext& other) {
  m_window = other.m_window;
  m_errorCode = other.m_errorCode;
  m_errorText = other.m_errorText;
  return *this;
}

FileOpContext::~FileOpContext() {
  if (m_archiveLibrary) win::FreeLibrary(m_archiveLibrary);
}

void FileOpContext::SetError(int32_t code, unsigned detailMessage) {
  m_errorCode = code;
  m_errorText = LoadMessage(detailMessage);
}

void FileOpContext::SetError(int32_t code, const std::string& text, unsigned detailMessage) {
  SetError(code, text, LoadMessage(detailMessage));
}

bool FileOpContext::SetError(int32_t code, const std::string& text, const std::string& detail) {
  m_errorCode = code;
  // "A.TXT" with detail "Disk full" becomes "A.TXT (Disk full)".
  m_errorText = detail.empty() ? text : text + " (" + detail + ")";
  return code == 0;
}

void FileOpContext::SetFileError(int32_t code, const std::string& text, int cause) {
  SetError(code, text, FileErrorMessage(cause));
}

void FileOpContext::CopyErrorText(char* buffer, size_t size) const {
  // A size of 0 must leave here, as size - 1 below would wrap round to a huge count.
  if (!buffer || size == 0) return;
  size_t n = m_errorText.size() < size - 1 ? m_errorText.size() : size - 1;
  std::memcpy(buffer, m_errorText.data(), n);
  buffer[n] = '\0';
}

win::FARPROC FileOpContext::ArchiveLibraryExport(const char* name, int32_t code, const std::string& text) {
  if (!m_archiveLibrary) {
    unsigned previous = win::SetErrorMode(win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX);
    m_archiveLibrary = win::LoadLibrary("PAKLIB32.DLL");
    // The error mode belongs to the whole process, so it is restored before either outcome is
    // handled.
    win::SetErrorMode(previous);
    // The handle stays null after a failure, so the next call tries to load again.
    if (!m_archiveLibrary) {
      SetError(code, text, 57370 /* "Unable to load library PAKLIB.DLL" */);
      return nullptr;
    }
  }
  win::FARPROC address = win::GetProcAddress(m_archiveLibrary, name);
  if (!address) SetError(code, text, 57371 /* "GetProcAddress failed on PAKLIB.DLL" */);
  return address;
}

std::string FileOpContext::ErrorMessage() const {
  // Code 0 decides alone, even if a text was stored with it.
  if (m_errorCode == 0) return {};
  return ErrorCodeMessage(m_errorCode, m_errorText);
}

}  // namespace agent
