// ScheduleTime text form and its reading.
#include "agent/script/schedule_time.h"

#include <cstdio>
#include <ctime>

namespace agent {

// Turns start times from text into fields and on into epoch seconds, and back into text. Parsing
// accepts any separators and checks no ranges; ScheduleTimeSeconds does that. The zero-padded text
// sorts by time, and a midnight without its time of day sorts before later times of that day.
std::string FormatScheduleTime(const ScheduleTime& t) {
  char text[64];
  if (t.hour == 0 && t.minute == 0) {
    std::snprintf(text, sizeof text, "%04d %02d/%02d", t.year, t.month, t.day);
  } else {
    std::snprintf(text, sizeof text, "%04d %02d/%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  }
  return text;
}

std::optional<ScheduleTime> ParseScheduleTime(std::string_view text) {
  int values[5] = {0, 0, 0, 0, 0};
  int runs = 0;
  size_t i = 0;
  while (i < text.size() && runs < 5) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    // Saturate long runs: such a value is no date, and it must not overflow.
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Further digits are skipped once value reaches 100000, so it stays at or below 999999.
      if (value < 100000) value = value * 10 + (text[i] - '0');
    }
    values[runs++] = static_cast<int>(value);
  }
  if (runs < 3) return std::nullopt;
  ScheduleTime t;
  // 97 becomes 1997 and 100 becomes 2000.
  t.year = values[0] > 1900 ? values[0] : values[0] + 1900;
  t.month = values[1];
  t.day = values[2];
  t.hour = values[3];
  t.minute = values[4];
  return t;
}

std::optional<int64_t> ScheduleTimeSeconds(const ScheduleTime& t) {
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  // Lets mktime decide whether daylight saving time applies.
  tm.tm_isdst = -1;
  std::time_t seconds = std::mktime(&tm);
  // mktime rolls impossible dates over: 30 February 1997 becomes 2 March, and the changed day
  // gives it away.
  if (seconds == static_cast<std::time_t>(-1) || tm.tm_mday != t.day) return std::nullopt;
  return static_cast<int64_t>(seconds);
}

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace agent
