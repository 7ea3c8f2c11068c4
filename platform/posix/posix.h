// Private helpers of the POSIX family: the one place where a host errno becomes a Windows error.
#pragma once

#include <string>

#include "platform/error.h"

namespace win::detail {

// Maps a host errno to the Windows error number the agent expects.
DWORD ErrnoToWin(int err);

// Sets the last error from errno and returns false, for `return FailWithErrno(errno);`.
bool FailWithErrno(int err);

// Sets the last error to code and returns false.
bool Fail(DWORD code);

// The on-disk name in the host directory dir that matches name without case; empty if none.
// When several names differ in case alone, the first in byte order. Callers try the name as
// given first: this answers from an index of the directory (dir_index.h), checked to be current.
std::string MatchInDirectory(const std::string& dir, const std::string& name);

}  // namespace win::detail
