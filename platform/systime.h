// Wall-clock time as Windows hands it out: the SYSTEMTIME record, local and UTC.
#pragma once

#include <cstdint>

namespace win {

using WORD = std::uint16_t;

struct SYSTEMTIME {
  WORD wYear = 0;
  WORD wMonth = 0;      // 1 = January
  WORD wDayOfWeek = 0;  // 0 = Sunday
  WORD wDay = 0;
  WORD wHour = 0;
  WORD wMinute = 0;
  WORD wSecond = 0;
  WORD wMilliseconds = 0;
};

// The current time in the host's time zone (the station has none of its own).
void GetLocalTime(SYSTEMTIME* out);
// The current time in UTC.
void GetSystemTime(SYSTEMTIME* out);

}  // namespace win
