// Private to the POSIX family: the registration of moves at the next system start.
#pragma once

#include <string>

#include "platform/error.h"

namespace win::detail {

// MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT: appends the move to the NT family's list in the
// registry. Errors as MoveFileEx describes them.
bool RegisterDelayedMove(const std::string& from, const std::string& to, DWORD flags);

}  // namespace win::detail
