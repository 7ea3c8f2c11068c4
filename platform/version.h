// The version installer's lookup (VerFindFile). Version resources of files will join it here.
#pragma once

#include <string>

#include "platform/error.h"

namespace win {

enum : DWORD { VFFF_ISSHAREDFILE = 0x0001 };

enum : DWORD {
  VFF_CURNEDEST = 0x0001,     // a current copy exists outside the recommended destination
  VFF_FILEINUSE = 0x0002,     // the current copy is in use and cannot be replaced now
  VFF_BUFFTOOSMALL = 0x0004,  // a directory did not fit in MAX_PATH; the text is cut
};

// Where the file fileName is installed now and where a new copy should go.
// A shared file (VFFF_ISSHAREDFILE) is looked for in the system directory, then the Windows
// directory, and belongs in the system directory. Any other file is looked for in appDir, then
// the Windows and system directories, and belongs in appDir. winDir empty means the station's
// Windows directory. *curDir receives the directory of the copy found (empty when none) and
// *destDir the recommended one, both full DOS paths without a final "\" except at a root.
// A copy is in use when opening it for writing, with every sharing allowed, fails with a sharing
// violation (another opener denies writes, or it is a running program).
// Returns the VFF_* bits.
DWORD VerFindFile(DWORD flags, const std::string& fileName, const std::string& winDir, const std::string& appDir,
                  std::string* curDir, std::string* destDir);

}  // namespace win
