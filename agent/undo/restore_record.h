// RestoreRecord: one RESTORE or BACKUP record of an undo block carried out: what the distribution
// created is removed, what it overwrote is put back from its saved copy, checked against the
// digest recorded when the copy was made.
#pragma once

#include <string>

#include "agent/undo/undo_environment.h"

namespace agent {

// savedCopy empty: target did not exist before and is removed (a directory when it ends with
// "\"; a file in use at the next start). Otherwise the saved copy (compressed when restore is set,
// a plain copy for BACKUP) is put back into target (into target's "~" name and moved at the next
// start when target is in use) and then deleted. A saved copy whose bytes no longer match their
// recorded digest is not restored. Safe to repeat after a crash: a target already gone, or
// already holding the saved content with the copy gone, counts as done.
// 1 done; 0 failed, with the message logged (3026 or 1023 as warnings, 1020 as an error).
int RestoreRecord(UndoEnvironment& env, const std::string& savedCopy, const std::string& target, bool restore);

}  // namespace agent
