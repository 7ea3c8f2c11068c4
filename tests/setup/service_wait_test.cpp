// The start wait, on a clock that the test moves.
#include "agent/setup/service_wait.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives WaitForServiceRunning without a service or real sleeping. Query() hands out the prepared
// statuses in order, while the clock moves only when the wait sleeps and notes each sleep. The
// number of sleeps therefore shows how far a wait got. Clock() captures this, so the script must
// outlive the wait.
struct Script {
  std::vector<win::SERVICE_STATUS> answers;  // what each query returns after the first status
  size_t next = 0;
  win::DWORD now = 1000;
  std::vector<win::DWORD> sleeps;

  agent::WaitClock Clock() {
    return {[this] { return now; }, [this](win::DWORD ms) {
              sleeps.push_back(ms);
              now += ms;
            }};
  }
  bool Query(win::SERVICE_STATUS* s) {
    // Running out of answers acts as a failed query, so an empty script fails at once.
    if (next >= answers.size()) return false;
    *s = answers[next++];
    return true;
  }
};

win::SERVICE_STATUS Status(win::DWORD state, win::DWORD checkPoint, win::DWORD waitHint = 0) {
  win::SERVICE_STATUS s;
  s.dwCurrentState = state;
  s.dwCheckPoint = checkPoint;
  s.dwWaitHint = waitHint;
  return s;
}

bool Wait(Script& script, win::SERVICE_STATUS first) {
  return agent::WaitForServiceRunning([&](win::SERVICE_STATUS* s) { return script.Query(s); }, &first,
                                      script.Clock());
}

TEST(ServiceWait, FollowsTheCheckPointUntilRunning) {
  Script script;
  script.answers = {Status(win::SERVICE_START_PENDING, 1, 3000), Status(win::SERVICE_START_PENDING, 2, 500),
                    Status(win::SERVICE_RUNNING, 0)};
  // Hints of 200, 3000 and 500 are met in turn; the first and last are raised to 1000.
  EXPECT_TRUE(Wait(script, Status(win::SERVICE_START_PENDING, 0, 200)));
  // The wait hint, but at least a second.
  EXPECT_EQ(script.sleeps, (std::vector<win::DWORD>{1000, 3000, 1000}));
}

TEST(ServiceWait, AStuckCheckPointEndsTheWaitAfterThirtySeconds) {
  Script script;
  script.answers.assign(100, Status(win::SERVICE_START_PENDING, 0));
  EXPECT_FALSE(Wait(script, Status(win::SERVICE_START_PENDING, 0)));
  // With no hint each sleep is one second, so 30 sleeps make the limit; the 100 answers never run
  // out first.
  EXPECT_EQ(script.sleeps.size(), 30u);
}

TEST(ServiceWait, ACheckPointThatStopsGrowingEndsTheWait) {
  Script script;
  script.answers = {Status(win::SERVICE_START_PENDING, 1), Status(win::SERVICE_START_PENDING, 1),
                    Status(win::SERVICE_RUNNING, 0)};
  EXPECT_FALSE(Wait(script, Status(win::SERVICE_START_PENDING, 0)));
  // The check point goes 0, 1, 1: the second query shows no progress, so the RUNNING answer behind
  // it is never read.
  EXPECT_EQ(script.sleeps.size(), 2u);
}

TEST(ServiceWait, AFailedQueryEndsTheWait) {
  Script script;
  EXPECT_FALSE(Wait(script, Status(win::SERVICE_START_PENDING, 0)));
  EXPECT_EQ(script.sleeps.size(), 1u);
  // A service that already runs needs no query; the script has none to give.
  EXPECT_TRUE(Wait(script, Status(win::SERVICE_RUNNING, 0)));
}

}  // namespace
