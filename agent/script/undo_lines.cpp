/*
 * Hands callers the installed undo handler, or a default that finds nothing while the atomic
 * pointer is null.
 */
#include "agent/script/undo_lines.h"

#include <atomic>

namespace agent {

namespace {
NoUndoLines g_noUndoLines;
std::atomic<UndoLines*> g_undoLines{nullptr};
}  // namespace

UndoLines& TheUndoLines() {
  UndoLines* set = g_undoLines.load();
  return set ? *set : g_noUndoLines;
}

void SetUndoLines(UndoLines* lines) { g_undoLines = lines; }

}  // namespace agent
