// FileOpContext error state and the file-error table.
#include "agent/methods/file_op_context.h"

#include <cstdlib>

#include "agent/core/log/agent_log.h"
#include "agent/core/log/message_catalogue.h"
#include "platform/cfile.h"

namespace agent {

unsigned FileErrorMessage(int cause) {
  static const unsigned kTable[15] = {32797, 32798, 32799, 32800, 32801, 32806, 32808, 32809,
                                      32811, 32812, 32847, 32816, 32817, 32818, 32819};
  if (cause < 0 || cause > 14) cause = 1;
  return kTable[cause];
}

FileErrorCause CauseFromWinError(uint32_t winError) {
  return static_cast<FileErrorCause>(win::CFileException::OsErrorToCause(winError));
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
  m_errorText = detail.empty() ? text : text + " (" + detail + ")";
  return code == 0;
}

void FileOpContext::SetFileError(int32_t code, const std::string& text, int cause) {
  SetError(code, text, FileErrorMessage(cause));
}

std::string FileOpContext::ErrorMessage() const {
  if (m_errorCode == 0) return {};
  std::string format = LoadMessage(900u + static_cast<unsigned>(std::abs(m_errorCode)));
  return format.empty() ? m_errorText : FormatMessageText(format, m_errorText);
}

}  // namespace agent
