// QueueUndoRequest: an UNDO or UNDO_ONLY request passed on to another script.
#include "agent/script/commands_section.h"
#include "agent/script/file_rewrite.h"
#include "agent/script/script_file.h"
#include "agent/script/script_line.h"

namespace agent {

namespace {

// Puts a sealed undo request at the end of another script's Commands section and takes out a
// distribution of the same name that is still pending below COPYMARK. Names are compared without
// case on at most 32 characters. The new text is built in full before the file is replaced. The
// result is 0 on failure, 1 when nothing pending was found and the request was added, and 2 when
// pending lines were removed.
constexpr size_t kMaxNameLength = 32;

bool IsUndoWord(const std::string& word) { return word == "UNDO" || word == "UNDO_ONLY"; }

// The valid pending header after COPYMARK whose name (field 6) is name.
std::optional<size_t> FindPending(const CommandsSection& section, size_t copyMark, const std::string& name) {
  std::string text;
  for (size_t i = copyMark + 1; i < section.End(); ++i) {
    // The seal is checked first because it also fills text; a line that fails it cannot match.
    if (!VerifySeal(section.Stored(i), &text) || CommandWordOf(text) != "START_DISTRIBUTION") continue;
    if (EqualsNoCase(GetField(text, 6).substr(0, kMaxNameLength), name)) return i;
  }
  return std::nullopt;
}

// Whether line i survives the removal of the pending copy that starts at found.
bool Keeps(const CommandsSection& section, size_t i, size_t found, size_t nextHeader, bool undoOnly) {
  if (i < found) return true;
  if (undoOnly) return i >= nextHeader;
  return IsUndoWord(section.Word(i));
}

}  // namespace

int QueueUndoRequest(FileOpContext& ctx, const std::string& script, const std::string& requestText, bool undoOnly,
                     bool append) {
  ctx.Clear();
  win::FileHandle file;
  bool missing = false;
  if (!OpenForRewrite(ctx, script, &file, &missing)) return 0;
  FileStatus status = ReadFileStatus(script);
  std::string request = requestText;
  while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) request.pop_back();
  // The name is field 5 here, but field 6 once the command word stands in front, as in a
  // START_DISTRIBUTION line. It is cut to the same length as in FindPending so that long names
  // still match.
  std::string name = GetField(request, 5).substr(0, kMaxNameLength);
  if (name.empty()) return 0;
  std::string requestLine = (undoOnly ? "UNDO_ONLY, " : "UNDO, ") + request;
  std::string copyMarkLine = "COPYMARK";
  if (!SealLine(requestLine) || !SealLine(copyMarkLine)) {
    ctx.SetError(kErrorInvalidFile, script, std::string());
    return 0;
  }
  std::string content;
  if (!ReadWholeFile(file, &content)) {
    SetErrorFromLastError(ctx, kErrorNoFile, script);
    return 0;
  }
  CommandsSection section;
  if (!section.Load(content)) {
    ctx.SetError(kErrorNoSection, "Commands", std::string());
    return 0;
  }
  int result = 1;
  bool addRequest = true;
  LineWriter out;
  std::optional<size_t> copyMark = section.CopyMark();
  std::optional<size_t> found = copyMark ? FindPending(section, *copyMark, name) : std::nullopt;
  if (found) {
    size_t nextHeader = *found + 1;
    while (nextHeader < section.End() && section.Word(nextHeader) != "START_DISTRIBUTION" &&
           !IsUndoWord(section.Word(nextHeader))) {
      ++nextHeader;
    }
    for (size_t i = 0; i < section.End(); ++i) {
      if (Keeps(section, i, *found, nextHeader, undoOnly)) out.AddRaw(section.Raw(i));
    }
    result = 2;
    // Once the pending copy is gone, the request is added only if the caller wants it; without a
    // pending copy it is added regardless of append.
    addRequest = append;
  } else {
    for (size_t i = 0; i < section.End(); ++i) out.AddRaw(section.Raw(i));
    // Goes in ahead of the request, so that the request lies below the mark and is pending.
    if (!copyMark) out.AddLine(copyMarkLine);
  }
  if (addRequest) out.AddLine(requestLine);
  for (size_t i = section.End(); i < section.LineCount(); ++i) out.AddRaw(section.Raw(i));
  if (!ReplaceFileContent(ctx, script, out.Text(), status, &file)) return 0;
  return result;
}

}  // namespace agent
