// GetLocalTime and GetSystemTime from the host clock.
#include "platform/systime.h"

#include <time.h>

namespace win {

namespace {

void Fill(const struct tm& parts, long nanos, SYSTEMTIME* out) {
  out->wYear = static_cast<WORD>(parts.tm_year + 1900);
  out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  out->wDay = static_cast<WORD>(parts.tm_mday);
  out->wHour = static_cast<WORD>(parts.tm_hour);
  out->wMinute = static_cast<WORD>(parts.tm_min);
  // A leap second (60) is shown as 59, as Windows has no such second.
  out->wSecond = static_cast<WORD>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  out->wMilliseconds = static_cast<WORD>(nanos / 1000000);
}

void Now(struct tm* (*split)(const time_t*, struct tm*), SYSTEMTIME* out) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm parts;
  split(&now.tv_sec, &parts);
  Fill(parts, now.tv_nsec, out);
}

}  // namespace

void GetLocalTime(SYSTEMTIME* out) { Now(::localtime_r, out); }

void GetSystemTime(SYSTEMTIME* out) { Now(::gmtime_r, out); }

}  // namespace win
