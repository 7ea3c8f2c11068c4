// Calendar conversions of file times and the local time zone offset.
#include "platform/filetime.h"

#include <time.h>

#include "platform/posix/posix.h"

namespace win {

namespace {

constexpr std::int64_t kTicksPerMs = 10'000;
constexpr std::int64_t kTicksPerDay = 864'000'000'000;
constexpr std::int64_t kDays1601To1970 = 134'774;

// Days since 1970-01-01 of a proleptic Gregorian date (era arithmetic, exact for every year).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last, where it shifts no later month.
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 gives the days before it: April is 1, so 155 / 5
  // = 31.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Taking the leap days out first keeps the division by 365 inside the era: its last day, 146096,
  // becomes 145999 and gives year 399, where a plain division would give 400.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Seconds east of UTC of the local time zone now.
std::int64_t LocalOffsetTicks() {
  // The offset is the one in force now, not at the time being converted, so a summer time
  // converted in winter gets the winter offset.
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  return static_cast<std::int64_t>(local.tm_gmtoff) * 10'000'000;
}

bool Shift(const FILETIME& in, std::int64_t by, FILETIME* out) {
  std::int64_t ticks = static_cast<std::int64_t>(FileTimeTicks(in));
  // A shift west must not pass below tick 0, the start of 1601: a time of 0 with an offset of
  // minus one hour fails and leaves *out untouched.
  if (ticks < 0 || (by < 0 && ticks < -by)) return detail::Fail(ERROR_INVALID_PARAMETER);
  *out = FileTimeFromTicks(static_cast<std::uint64_t>(ticks + by));
  return true;
}

}  // namespace

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME* st) {
  std::uint64_t ticks = FileTimeTicks(ft);
  if (ticks >> 63) return detail::Fail(ERROR_INVALID_PARAMETER);
  std::int64_t days = static_cast<std::int64_t>(ticks / kTicksPerDay);
  std::int64_t rest = static_cast<std::int64_t>(ticks % kTicksPerDay);
  std::int64_t year;
  unsigned month, day;
  CivilFromDays(days - kDays1601To1970, &year, &month, &day);
  st->wYear = static_cast<WORD>(year);
  st->wMonth = static_cast<WORD>(month);
  st->wDay = static_cast<WORD>(day);
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1 January 1601 was a Monday
  st->wHour = static_cast<WORD>(rest / (3600 * 1000 * kTicksPerMs));
  st->wMinute = static_cast<WORD>(rest / (60 * 1000 * kTicksPerMs) % 60);
  st->wSecond = static_cast<WORD>(rest / (1000 * kTicksPerMs) % 60);
  st->wMilliseconds = static_cast<WORD>(rest / kTicksPerMs % 1000);
  return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME* ft) {
  // The month is tested before DaysInMonth uses it as a table index. The top year keeps the result
  // below the high bit that FileTimeToSystemTime refuses. wDayOfWeek is neither checked nor used.
  bool valid = st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
               st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 &&
               st.wSecond < 60 && st.wMilliseconds < 1000;
  if (!valid) return detail::Fail(ERROR_INVALID_PARAMETER);
  std::int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601To1970;
  std::int64_t ms = ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * 1000LL + st.wMilliseconds;
  *ft = FileTimeFromTicks(static_cast<std::uint64_t>(days * kTicksPerDay + ms * kTicksPerMs));
  return true;
}

bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME* local) { return Shift(utc, LocalOffsetTicks(), local); }

// Undoes FileTimeToLocalFileTime only while the zone's offset stays the same between the two
// calls, as each reads it afresh.
bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME* utc) { return Shift(local, -LocalOffsetTicks(), utc); }

}  // namespace win
