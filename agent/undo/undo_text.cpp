// The undo file's lines, record kinds and whole-file reads and replacements.
#include "agent/undo/undo_text.h"

#include <cctype>

#include "agent/state/agent_settings.h"
#include "platform/filesys.h"

namespace agent {

// Splits the undo file into lines, classifies them by keyword, and reads or replaces whole files
// for the undo and digest code. Each line's stored text is a view into the content passed in, so
// that content must outlive the lines. The begin offsets let a caller cut the file at a line
// boundary without rebuilding it.
std::vector<UndoFileLine> SplitUndoLines(std::string_view content) {
  std::vector<UndoFileLine> lines;
  std::size_t begin = 0;
  while (begin < content.size()) {
    std::size_t lf = content.find('\n', begin);
    std::size_t end = lf == std::string_view::npos ? content.size() : lf;
    std::size_t next = lf == std::string_view::npos ? content.size() : lf + 1;
    std::size_t textEnd = end;
    // For "A\r\nB" the first line is "A" with next at 3, and the second is "B" with next at 4, the
    // end of the content.
    if (textEnd > begin && content[textEnd - 1] == '\r') --textEnd;
    lines.push_back({begin, next, content.substr(begin, textEnd - begin)});
    begin = next;
  }
  return lines;
}

std::string UndoLineText(UndoEnvironment& env, std::string_view stored) {
  std::string text;
  // A line without the sealed shape is used as it stands, so plain headers and records are
  // recognised too.
  if (env.TextOf(stored, &text)) return text;
  return std::string(stored);
}

std::string UndoKeyword(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string word;
  for (; i < text.size() && text[i] != ',' && text[i] != ' '; ++i)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  return word;
}

bool IsDistributionHeader(std::string_view text) { return UndoKeyword(text) == "START_DISTRIBUTION"; }

bool IsRestoreRecord(std::string_view text) {
  const std::string word = UndoKeyword(text);
  return word == "RESTORE" || word == "BACKUP";
}

bool ReadUndoFileContent(win::FileHandle& file, std::string* content) {
  content->clear();
  // Rewinds first, so the result does not depend on where earlier reads or appends left the file
  // position.
  if (!win::SetFilePointer(file, 0, win::FILE_BEGIN)) return false;
  char buffer[8192];
  for (;;) {
    std::size_t done = 0;
    if (!win::ReadFile(file, buffer, sizeof buffer, &done)) return false;
    if (done == 0) return true;
    content->append(buffer, done);
  }
}

bool ReplaceWholeFile(const std::string& path, std::string_view content, win::FileHandle* holder) {
  // The name with "$" added: no saved copy or agent file has it, and each file has its own.
  const std::string temporary = path + "$";
  {
    win::FileHandle out = win::CreateFile(temporary, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
    if (!out) return false;
    // Flushed before the rename, so that the new name does not come to stand for data not yet on
    // disk. On failure the old file is untouched and holder stays open.
    if (!win::WriteFile(out, content.data(), content.size()) || !win::FlushFileBuffers(out)) {
      out.Close();
      win::DeleteFile(temporary);
      return false;
    }
  }
  // From here on holder is closed even if the rename fails, so the caller must not use it
  // afterwards.
  if (holder) holder->Close();
  if (win::MoveFileEx(temporary, path, win::MOVEFILE_REPLACE_EXISTING)) return true;
  win::DeleteFile(temporary);
  return false;
}

// The name is joined without a separator, so agentDirectory must already end with one.
std::string UndoFilePath() { return Settings().agentDirectory + "WSAGENT.UND"; }
std::string BackupSumsPath() { return Settings().agentDirectory + "WSAGENT.UNS"; }

}  // namespace agent
