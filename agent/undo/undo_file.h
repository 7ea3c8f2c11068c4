// UndoFile: WSAGENT.UND in the agent directory, the record of what each distribution changed.
// Blocks of a START_DISTRIBUTION line followed by RESTORE and BACKUP records (with numbered
// saved copies UNDOnnnn.BAK in the undo directory) and undo-script lines, oldest block first.
// Written only on the work thread and at start-up; never kept open between operations.
#pragma once

#include <cstdint>
#include <string>

#include "agent/undo/undo_environment.h"
#include "platform/file.h"

namespace agent {

class UndoFile {
 public:
  explicit UndoFile(UndoEnvironment& env) : m_env(env) {}

  // Saves every file of the list (separated by commas, line feeds or tabs) before it changes and
  // appends its record. 0 done (or nothing to record: no undos kept, NoUndo, undo mode, an empty
  // list); 3018 the undo file, a path or the copy failed; 3019 no saved-copy name is free. Each
  // failure is logged; records already written stay.
  int RecordBackups(const std::string& list);

  // Appends an undo script, its lines in reverse order. 0 done (or nothing to record); 3018
  // (logged) when the undo file cannot be written.
  int RecordUndoScript(const std::string& lines);

  // Keeps the last maxNumberOfUndos blocks: older blocks go, with their saved copies and their
  // digests; with 0 the file goes. 1 done or nothing to do, 0 the file cannot be opened.
  int TrimUndoFile(std::int32_t maxNumberOfUndos);

 private:
  int RecordOne(win::FileHandle& file, const std::string& path);
  int SaveExistingFile(win::FileHandle& file, const std::string& network, const std::string& local);
  bool AppendRecord(win::FileHandle& file, const std::string& text);

  UndoEnvironment& m_env;
};

// True while nothing may be recorded: no undos kept, the distribution's NoUndo, undo mode.
bool UndoRecordingOff();

// The paths already recorded for the running distribution are forgotten; the next request
// rebuilds them from the file. They are rebuilt as well whenever the undo file changed since the
// last recording (a header appended, the file trimmed or cut), so the list never carries the paths
// of an earlier distribution.
void ForgetRecordedPaths();

// The saved-copy counter goes back to 0 (a block is taken out for reversal).
void ResetSavedCopyCounter();

// The name of saved copy n in the undo directory: "UNDO" + four digits + ".BAK".
std::string SavedCopyName(unsigned n);

}  // namespace agent
