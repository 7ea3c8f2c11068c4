// Wall-clock time as Windows hands it out: the current time as a SYSTEMTIME, local and UTC.
#pragma once

#include "platform/filetime.h"

namespace win {

// SYSTEMTIME itself is declared with the file times (platform/filetime.h), its other user.

// The current time in the host's time zone (the station has none of its own).
void GetLocalTime(SYSTEMTIME* out);
// The current time in UTC.
void GetSystemTime(SYSTEMTIME* out);

}  // namespace win
