// ScheduleTime text form and its reading.
#include "agent/script/schedule_time.h"

#include <gtest/gtest.h>

namespace {

// Midnight is written without a time, so 0:00 gives the date alone, while 0:01 already brings the
// time back.
TEST(ScheduleTimeTest, Formatting) {
  EXPECT_EQ(agent::FormatScheduleTime({1997, 3, 21, 14, 5}), "1997 03/21 14:05");
  EXPECT_EQ(agent::FormatScheduleTime({1997, 3, 21, 0, 0}), "1997 03/21");
  EXPECT_EQ(agent::FormatScheduleTime({1997, 3, 21, 0, 1}), "1997 03/21 00:01");
  // Fixed widths order as strings in time.
  EXPECT_LT(agent::FormatScheduleTime({1997, 3, 21, 9, 5}), agent::FormatScheduleTime({1997, 3, 21, 10, 0}));
}

// Whatever is not a digit merely separates numbers, and at least year, month and day are needed.
// Year 97 becomes 1900 + 97 = 1997, and 1900 itself becomes 3800. A missing hour or minute counts
// as 0, and a sixth number is ignored.
TEST(ScheduleTimeTest, Reading) {
  struct Row {
    int n;
    std::string text;
    bool isTime;
    agent::ScheduleTime t;
  } rows[] = {
      {1, "1997 03/21 14:05", true, {1997, 3, 21, 14, 5}},
      {2, "1997 03/21", true, {1997, 3, 21, 0, 0}},
      {3, "97-3-21 8", true, {1997, 3, 21, 8, 0}},      // a short year counts from 1900
      {4, "1900/1/2", true, {3800, 1, 2, 0, 0}},        // only a year above 1900 is a full year
      {5, "x2001y02z03 04:05:06", true, {2001, 2, 3, 4, 5}},
      {6, "(Immediate)", false, {}},
      {7, "1997 03", false, {}},
      {8, "", false, {}},
      {9, "99999999999999999999 1 1", true, {999999, 1, 1, 0, 0}},  // long runs saturate
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::optional<agent::ScheduleTime> t = agent::ParseScheduleTime(row.text);
    ASSERT_EQ(t.has_value(), row.isTime);
    // Rows without a time are finished here, since there is no value to look into.
    if (!t) continue;
    EXPECT_EQ(t->year, row.t.year);
    EXPECT_EQ(t->month, row.t.month);
    EXPECT_EQ(t->day, row.t.day);
    EXPECT_EQ(t->hour, row.t.hour);
    EXPECT_EQ(t->minute, row.t.minute);
  }
}

TEST(ScheduleTimeTest, SecondsOrderAndImpossibleDates) {
  auto a = agent::ScheduleTimeSeconds({1997, 3, 21, 14, 5});
  auto b = agent::ScheduleTimeSeconds({1997, 3, 21, 14, 6});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*b - *a, 60);
  // Impossible dates give no value and do not roll over into the next month, year or day.
  EXPECT_FALSE(agent::ScheduleTimeSeconds({1997, 2, 30, 0, 0}));
  EXPECT_FALSE(agent::ScheduleTimeSeconds({1997, 13, 1, 0, 0}));
  EXPECT_FALSE(agent::ScheduleTimeSeconds({1997, 1, 1, 24, 0}));
  // The current time is on the same scale, so a schedule time can be compared with it directly.
  EXPECT_GT(agent::NowSeconds(), *a);
}

}  // namespace
