// Temporary files of whole-file rewrites. A writer killed before its rename leaves its temporary
// file behind; the mark tells such a file apart from another file that merely has a name of the
// same shape, so that a later writer can remove it once its writer is gone.
#pragma once

#include <string>

#include "platform/file.h"

namespace win {

// Creates path, a name beside target that must be free, as the temporary file of target written
// by this process, open for reading and writing with all sharing denied. The file carries its
// mark from the moment it has a name, so a kill at any point leaves no unmarked file. Fails as
// CreateFile with CREATE_NEW does (ERROR_FILE_EXISTS when the name is in use) and consults the
// fault table as "CreateFile".
FileHandle CreateRewriteTemporary(const std::string& path, const std::string& targetPath);

// Marks temp, an open file beside target, as the temporary file of target written by this
// process. False when the file system keeps no mark (the file is then never taken for a leftover).
bool MarkRewriteTemporary(FileHandle& temp, const std::string& targetPath);

// Drops the mark from a temporary file that has become the file it replaced.
void ClearRewriteMark(const std::string& path);

// Removes tempPath when it is a leftover of target: marked for target's name, written by a process
// that no longer runs, and not open in a way that denies its deletion. True when it was removed.
bool RemoveDeadRewriteTemporary(const std::string& tempPath, const std::string& targetPath);

}  // namespace win
