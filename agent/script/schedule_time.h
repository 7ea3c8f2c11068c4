// ScheduleTime: the text form of a distribution's start time, which orders in time as a string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace agent {

struct ScheduleTime {
  int year = 0;  // full year
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};

// "1997 03/21 14:05"; "1997 03/21" when the time of day is midnight.
std::string FormatScheduleTime(const ScheduleTime& time);

// The first five runs of decimal digits as year, month, day, hour and minute (hour and minute may
// be missing); a year up to 1900 counts from 1900. Empty for text with fewer than three digit runs.
std::optional<ScheduleTime> ParseScheduleTime(std::string_view text);

// Seconds since the epoch of a local time; empty when the date does not exist in the calendar.
std::optional<int64_t> ScheduleTimeSeconds(const ScheduleTime& time);

// The local time now in seconds since the epoch.
int64_t NowSeconds();

}  // namespace agent
