// Taking a distribution's block out of the undo file and into the script.
#include "agent/script/undo_insert.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "agent/log/agent_log.h"
#include "agent/methods/file_op_context.h"
#include "agent/script/profile_operations.h"
#include "agent/script/script_line.h"
#include "agent/undo/restore_record.h"
#include "agent/undo/undo_file.h"
#include "agent/undo/undo_text.h"

namespace agent {

namespace {

struct Block {
  std::size_t begin = 0;  // where the header starts
  std::size_t end = 0;    // where the taken lines end
  std::size_t first = 0;  // index of the header line
  std::size_t last = 0;   // one past the last line taken
};

// The found block, or nullopt. An empty identifier names the block recorded last.
std::optional<Block> FindBlock(UndoEnvironment& env, const std::vector<UndoFileLine>& lines,
                               const std::vector<std::string>& texts, std::string identifier, std::string name,
                               bool undoOnly) {
  if (identifier.empty()) {
    for (std::size_t i = texts.size(); i-- > 0;) {
      if (!IsDistributionHeader(texts[i])) continue;
      identifier = env.Field(texts[i], 2);
      name = env.Field(texts[i], 6);
      break;
    }
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!IsDistributionHeader(texts[i]) || !EqualsNoCase(env.Field(texts[i], 2), identifier) ||
        !EqualsNoCase(env.Field(texts[i], 6), name))
      continue;
    Block block{lines[i].begin, lines.back().next, i, lines.size()};
    for (std::size_t j = i + 1; undoOnly && j < texts.size(); ++j) {
      if (!IsDistributionHeader(texts[j])) continue;
      block.end = lines[j].begin;
      block.last = j;
      break;
    }
    return block;
  }
  return std::nullopt;
}

// Inserts the collected lines (each reversed and ended by a line feed) as one piece: reversed
// whole, they are the lines in reverse order behind a line feed that is dropped.
bool InsertPiece(const std::string& script, std::string* collection) {
  std::reverse(collection->begin(), collection->end());
  FileOpContext ctx;
  // The profile layer ends the piece with its own line end.
  const bool inserted = InsertProfileLine(ctx, script, "Commands", "", collection->substr(1));
  collection->clear();
  if (!inserted) WriteLog(LogKind::Error, 3009 /* "Unable to write to script file" */, ctx.ErrorMessage());
  return inserted;
}

}  // namespace

int InsertUndoLines(UndoEnvironment& env, const std::string& script, const std::string& identifier,
                    const std::string& name, bool undoOnly, int* lineCount) {
  *lineCount = 0;
  const std::string undoPath = UndoFilePath();
  win::FileHandle file =
      win::CreateFile(undoPath, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  std::string content;
  if (!file || !ReadUndoFileContent(file, &content)) {
    WriteLog(LogKind::Error, 3018 /* "Could not open or create undo file %s" */, undoPath);
    return 0;
  }
  const std::vector<UndoFileLine> lines = SplitUndoLines(content);
  std::vector<std::string> texts;
  for (const UndoFileLine& line : lines) texts.push_back(UndoLineText(env, line.stored));
  const std::optional<Block> block = FindBlock(env, lines, texts, identifier, name, undoOnly);
  if (!block) return 0;
  ResetSavedCopyCounter();
  std::string collection;
  for (std::size_t i = block->first; i < block->last; ++i) {
    // The seed the undo file was written under may be gone: the line runs under the current one.
    std::string sealed = texts[i];
    if (!env.Seal(&sealed)) sealed = std::string(lines[i].stored);
    std::reverse(sealed.begin(), sealed.end());
    // A piece is the collection without its first character: at most kUndoInsertPiece.
    if (!collection.empty() && collection.size() + sealed.size() + 1 > kUndoInsertPiece + 1 &&
        !InsertPiece(script, &collection))
      return 0;
    collection.append(sealed).push_back('\n');
    ++*lineCount;
  }
  if (!collection.empty() && !InsertPiece(script, &collection)) return 0;
  std::string kept = content.substr(0, block->begin) + content.substr(block->end);
  if (!ReplaceWholeFile(undoPath, kept, &file)) WriteLog(LogKind::Error, 3018, undoPath);
  return 1;
}

int ScriptUndoLines::InsertUndoLines(const std::string& identifier, const std::string& name, bool undoOnly,
                                     int& lineCount) {
  return agent::InsertUndoLines(m_env, m_script(), identifier, name, undoOnly, &lineCount);
}

int ScriptUndoLines::RestoreRecord(const std::string& line) {
  const std::string text = UndoLineText(m_env, line);
  const bool restore = UndoKeyword(text) == "RESTORE";
  return agent::RestoreRecord(m_env, m_env.Field(text, 3), m_env.Field(text, 2), restore) == 1 ? 0 : 1;
}

}  // namespace agent
