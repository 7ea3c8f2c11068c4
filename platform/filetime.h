// File times as Windows keeps them: 100-nanosecond ticks since 1 January 1601 UTC, and their
// calendar form.
#pragma once

#include <cstdint>

#include "platform/error.h"

namespace win {

using WORD = std::uint16_t;

// The two halves of the tick count, as the system's records store them.
struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

struct SYSTEMTIME {
  WORD wYear = 0;
  WORD wMonth = 0;      // 1..12
  WORD wDayOfWeek = 0;  // 0 = Sunday
  WORD wDay = 0;        // 1..31
  WORD wHour = 0;
  WORD wMinute = 0;
  WORD wSecond = 0;
  WORD wMilliseconds = 0;
};

inline std::uint64_t FileTimeTicks(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

inline FILETIME FileTimeFromTicks(std::uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// -1, 0 or 1 as a is earlier than, equal to or later than b.
inline long CompareFileTime(const FILETIME& a, const FILETIME& b) {
  std::uint64_t x = FileTimeTicks(a), y = FileTimeTicks(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Calendar form of a file time (no time zone applied). False with ERROR_INVALID_PARAMETER for
// ticks past the year 30827.
bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME* st);

// File time of a calendar form; wDayOfWeek is ignored. False with ERROR_INVALID_PARAMETER when a
// field is out of range (month 1..12, the day within its month, hour < 24, minute and second
// < 60, milliseconds < 1000, year 1601..30827).
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME* ft);

// UTC to local and back by the time zone's offset as it is now (daylight saving of today, not of
// the date converted), which is what Windows does.
bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME* local);
bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME* utc);

}  // namespace win
