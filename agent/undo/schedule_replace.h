// ScheduleReplace: a file replaced or deleted at the next system start (a file in use cannot be
// replaced now), and the process-wide flag that such a replacement is pending.
#pragma once

#include <string>

#include "agent/undo/undo_environment.h"

namespace agent {

// source replaces destination at the next start; a destination of "NUL" deletes source then.
// Both are resolved with the path mapping first. The NT family registers a delayed move and sets
// the restart flag; the 95 family appends "destination=source" to [rename] of WININIT.INI (short
// forms of existing paths). 0 scheduled; 1 when a path cannot be resolved or the replacement
// cannot be registered (the caller must not count on it).
int ScheduleReplace(UndoEnvironment& env, const std::string& source, const std::string& destination);

// The restart flag: set once the NT family registered a replacement in this process; the line
// interpreter reads it at the end of a distribution and clears it when it restarts the system.
bool RestartReplacementPending();
void ClearRestartReplacement();

}  // namespace agent
