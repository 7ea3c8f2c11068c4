// InsertUndoLines and the agent's UndoLines: a distribution's block of the undo file put back at
// the top of [Commands] of the running script, in reverse order, for the interpreter to run in
// undo mode; and the RESTORE and BACKUP lines of such a block carried out.
#pragma once

#include <functional>
#include <string>

#include "agent/script/undo_lines.h"
#include "agent/undo/undo_environment.h"

namespace agent {

// Most characters inserted into the script in one piece.
constexpr std::size_t kUndoInsertPiece = 20000;

// The block of distribution (identifier, name) of WSAGENT.UND (an empty identifier: the block
// recorded last), each line sealed again with the current seed, inserted directly after the
// [Commands] header of script in reverse file order, in pieces of at most kUndoInsertPiece
// characters. undoOnly takes that block alone and keeps the later ones; otherwise every later
// block is taken too. The taken lines leave the undo file (rewritten whole). 1 with *lineCount
// the lines inserted; 0 when the file cannot be opened (3018 logged), the block is not there, or
// the script cannot be rewritten (3009 logged; pieces already inserted stay).
int InsertUndoLines(UndoEnvironment& env, const std::string& script, const std::string& identifier,
                    const std::string& name, bool undoOnly, int* lineCount);

// The installed UndoLines of the agent: the script is the running script (the working file).
class ScriptUndoLines : public UndoLines {
 public:
  ScriptUndoLines(UndoEnvironment& env, std::function<std::string()> script)
      : m_env(env), m_script(std::move(script)) {}
  int InsertUndoLines(const std::string& identifier, const std::string& name, bool undoOnly,
                      int& lineCount) override;
  // The line (stored or its text): "RESTORE, target[, saved copy]" or "BACKUP, target, saved copy".
  // 0 when the file is back, 1 otherwise (the message is logged).
  int RestoreRecord(const std::string& line) override;

 private:
  UndoEnvironment& m_env;
  std::function<std::string()> m_script;
};

}  // namespace agent
