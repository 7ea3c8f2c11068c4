// Loading the live command lines and marking a line done in place.
#include "agent/script/script_file.h"

#include "agent/script/file_rewrite.h"
#include "agent/script/line_reader.h"
#include "agent/script/profile_operations.h"
#include "agent/script/script_line.h"

namespace agent {

namespace {

// Reads up to the end of the [Commands] header line; -1 when there is none or a read failed.
int64_t CommandsHeaderEnd(FileLineReader& reader) {
  FileLine line;
  while (reader.Next(&line)) {
    if (IsSectionHeader(line.text, "Commands")) return line.End();
  }
  return -1;
}

// Positions the reader at headerEnd + hint when that is a line start inside the file, else at
// the header's end. A hint from before the file was replaced may point into the middle of a line.
// The size is the one the open found: a file that grew since only sends the look to the header,
// one that shrank fails the line-start test.
int64_t SeekFromHint(FileLineReader& reader, win::FileHandle& file, int64_t headerEnd, int64_t hint) {
  const int64_t start = headerEnd + hint;
  if (hint > 0 && start <= file.sizeAtOpen() && SeekLineStart(reader, start)) return start;
  reader.Seek(headerEnd);
  return headerEnd;
}

// Finds the first line of the section from the reader's position on that begins with text; its
// offset, or -1 when none.
int64_t FindLine(FileLineReader& reader, const std::string& text, int64_t* next) {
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
  if (buffer->markHint <= 0)
    return ReadProfileSectionLines(ctx, script, "Commands", CommandBuffer::kSize, &buffer->lines, &buffer->more);
  ctx.Clear();
  win::FileHandle file =
      win::CreateFile(script, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
  if (!file) {
    SetErrorFromLastError(ctx, kErrorNoFile, script);
    buffer->lines.clear();
    return false;
  }
  FileLineReader reader(file);
  const int64_t headerEnd = CommandsHeaderEnd(reader);
  // No header, or a read error: the plain load reports it as it always does.
  if (headerEnd < 0) {
    buffer->markHint = 0;
    return ReadProfileSectionLines(ctx, script, "Commands", CommandBuffer::kSize, &buffer->lines, &buffer->more);
  }
  // The lines before the hint are the ones this run marked: the load starts after them.
  if (SeekFromHint(reader, file, headerEnd, buffer->markHint) == headerEnd) buffer->markHint = 0;
  if (ReadLiveSectionLines(reader, CommandBuffer::kSize, &buffer->lines, &buffer->more)) return true;
  SetErrorFromLastError(ctx, kErrorNoFile, script);
  return false;
}

bool MarkLineDone(FileOpContext& ctx, const std::string& script, const std::string& currentLine, int64_t* hint) {
  ctx.Clear();
  if (currentLine.empty()) return true;
  win::FileHandle file;
  bool missing = false;
  if (!OpenForRewrite(ctx, script, &file, &missing)) return false;
  FileLineReader reader(file);
  const int64_t headerEnd = CommandsHeaderEnd(reader);
  if (reader.Failed()) {
    SetErrorFromLastError(ctx, kErrorNoFile, script);
    return false;
  }
  if (headerEnd < 0) return false;
  const int64_t start = SeekFromHint(reader, file, headerEnd, hint ? *hint : 0);
  int64_t next = 0;
  int64_t target = reader.Failed() ? -1 : FindLine(reader, currentLine, &next);
  // The file may have been replaced since the hint was taken: look once more from the header.
  if (target < 0 && start != headerEnd && !reader.Failed() && reader.Seek(headerEnd))
    target = FindLine(reader, currentLine, &next);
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
