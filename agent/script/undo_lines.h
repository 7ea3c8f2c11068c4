// How the line interpreter reverses a distribution: the undo file's block of a distribution put
// back into the script, and the RESTORE/BACKUP records carried out. The undo work installs the
// real instance at start-up; until then the default finds no block and restores nothing.
#pragma once

#include <string>

namespace agent {

class UndoLines {
 public:
  virtual ~UndoLines() = default;
  // The block of distribution (identifier, name) from the undo file, resealed, reversed and put
  // at the top of [Commands]; undoOnly cuts or moves the undo file as an UNDO_ONLY line asks.
  // 1 when the block was found and inserted (lineCount: the lines inserted), 0 otherwise.
  virtual int InsertUndoLines(const std::string& identifier, const std::string& name, bool undoOnly,
                              int& lineCount) = 0;
  // One RESTORE or BACKUP record line of an inserted block: 0 when the file is back, else the
  // failing result (the line fails as a method line would).
  virtual int RestoreRecord(const std::string& line) = 0;
};

// The default until the undo file exists: there is never a block to insert, and a record line
// cannot be restored (result 1).
class NoUndoLines : public UndoLines {
 public:
  int InsertUndoLines(const std::string&, const std::string&, bool, int& lineCount) override {
    lineCount = 0;
    return 0;
  }
  int RestoreRecord(const std::string&) override { return 1; }
};

// The installed instance (never null; null restores the default; the caller keeps ownership).
UndoLines& TheUndoLines();
void SetUndoLines(UndoLines* lines);

}  // namespace agent
