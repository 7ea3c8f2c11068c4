// Private to the POSIX family: the check the file functions make before they change a path.
#pragma once

#include <string>

#include "platform/error.h"

namespace win::detail {

// True, with ERROR_ACCESS_DENIED, when the calling thread's account may not change the DOS path
// (a protected directory holds it and names neither the account nor a group of it). A path that
// does not fold is left to the caller's own checks.
bool ChangeRefused(const std::string& dosPath);
// The same for an open: only one that writes or may create is checked. fullDosPath is folded.
bool OpenRefused(const std::string& fullDosPath, DWORD access, DWORD disposition);

}  // namespace win::detail
