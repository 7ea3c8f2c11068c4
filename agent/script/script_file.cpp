// Loading the live command lines and marking a line done in place.
#include "agent/script/script_file.h"

#include "agent/script/file_rewrite.h"
#include "agent/script/line_reader.h"
#include "agent/script/profile_operations.h"
#include "agent/script/script_line.h"

namespace agent {

namespace {

// True when offset is the start of a line: the file start or just after a line feed. A hint from
// before the manager replaced the file may point into the middle of a line.
bool IsLineStart(win::FileHandle& file, int64_t offset) {
  if (offset == 0) return true;
  char before = 0;
  size_t done = 0;
  return win::SetFilePointer(file, offset - 1, win::FILE_BEGIN) && win::ReadFile(file, &before, 1, &done) &&
         done == 1 && before == '\n';
}

// Finds the first line of the section from offset on that begins with text; -1 when none.
int64_t FindLineFrom(FileLineReader& reader, int64_t offset, const std::string& text, int64_t* next) {
  if (!reader.Seek(offset)) return -1;
  FileLine line;
  while (reader.Next(&line) && !BeginsSection(line.text)) {
    if (line.text.substr(0, text.size()) == text) {
      *next = line.End();
      return line.offset;
    }
  }
  return -1;
}

}  // namespace

bool ReadCommands(FileOpContext& ctx, const std::string& script, CommandBuffer* buffer) {
  buffer->markHint = 0;
  return ReadProfileSectionLines(ctx, script, "Commands", CommandBuffer::kSize, &buffer->lines, &buffer->more);
}

bool MarkLineDone(FileOpContext& ctx, const std::string& script, const std::string& currentLine, int64_t* hint) {
  ctx.Clear();
  if (currentLine.empty()) return true;
  win::FileHandle file;
  bool missing = false;
  if (!OpenForRewrite(ctx, script, &file, &missing)) return false;
  FileLineReader reader(file);
  FileLine line;
  int64_t headerEnd = -1;
  while (reader.Next(&line)) {
    if (IsSectionHeader(line.text, "Commands")) {
      headerEnd = line.End();
      break;
    }
  }
  if (reader.Failed()) {
    SetErrorFromLastError(ctx, kErrorNoFile, script);
    return false;
  }
  if (headerEnd < 0) return false;
  int64_t start = headerEnd + (hint ? *hint : 0);
  if (start > win::GetFileSize(file) || !IsLineStart(file, start)) start = headerEnd;
  int64_t next = 0;
  int64_t target = FindLineFrom(reader, start, currentLine, &next);
  // The file may have been replaced since the hint was taken: look once more from the header.
  if (target < 0 && start != headerEnd && !reader.Failed()) target = FindLineFrom(reader, headerEnd, currentLine, &next);
  if (reader.Failed()) {
    SetErrorFromLastError(ctx, kErrorNoFile, script);
    return false;
  }
  if (target < 0) return false;
  if (!win::SetFilePointer(file, target, win::FILE_BEGIN) || !win::WriteFile(file, ";", 1)) {
    SetErrorFromLastError(ctx, kErrorCannotCreate, script);
    return false;
  }
  if (hint) *hint = next - headerEnd;
  return true;
}

}  // namespace agent
