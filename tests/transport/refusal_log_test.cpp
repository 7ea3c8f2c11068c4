// The refusal count per partner and kind, and the delay of a partner that keeps failing.
#include <gtest/gtest.h>

#include "transport/refusal_log.h"

namespace transporttest {
namespace {

using std::chrono::milliseconds;

TEST(RefusalLog, CountsPerPartnerAndKindAndDelaysOnlyThoseThatKeepFailing) {
  transport::RefusalLog log;
  log.SetLongestDelay(milliseconds(3000));
  struct Row {
    int n;
    const char* what;
    std::uint64_t count;   // of this partner and kind, after this refusal
    long long delayMs;     // the partner's next connection waits this long
  } rows[] = {
      {1, "password", 1, 0},  {2, "password", 2, 0},   {3, "handshake", 1, 0},  {4, "password", 3, 0},
      {5, "deadline", 1, 250}, {6, "password", 4, 500}, {7, "password", 5, 1000}, {8, "password", 6, 2000},
      {9, "password", 7, 3000}, {10, "password", 8, 3000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    transport::Refusal r = log.Note("10.0.0.7", row.what);
    EXPECT_EQ(r.partner, "10.0.0.7");
    EXPECT_EQ(r.what, row.what);
    EXPECT_EQ(r.count, row.count);
    EXPECT_EQ(log.DelayFor("10.0.0.7"), milliseconds(row.delayMs));
  }
  // Another address pays nothing for it.
  EXPECT_EQ(log.DelayFor("10.0.0.8"), milliseconds(0));
  EXPECT_EQ(log.Note("10.0.0.8", "password").count, 1u);
  // However long it keeps failing, the delay stays bounded.
  for (int i = 0; i < 100; ++i) log.Note("10.0.0.7", "password");
  EXPECT_EQ(log.DelayFor("10.0.0.7"), milliseconds(3000));
}

}  // namespace
}  // namespace transporttest
