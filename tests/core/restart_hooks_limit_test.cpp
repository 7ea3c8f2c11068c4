// The restart limit: requests in a row without progress are counted per distribution and kept
// in a file (so they survive the restart), progress starts the count again, and the limit comes
// from the settings file.
#include "agent/core/restart_hooks_limit.h"

#include <gtest/gtest.h>

#include "agent/state/agent_settings.h"
#include "tests/support/station_test.h"

namespace {

const char kState[] = "C:\\AGENT\\WSAGENT.RST";

class RestartLimitTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    WriteText("C:\\AGENT\\keep", "");
  }
  void TearDown() override {
    agent::ResetSettings();
    StationTest::TearDown();
  }
};

TEST_F(RestartLimitTest, TheSameLineAskingAgainIsRefusedAfterTheLimit) {
  std::string why;
  for (int i = 1; i <= 3; ++i) {
    // A new counter each time: the count is read back from the file, as after a restart.
    agent::RestartCounter counter(kState, 3);
    EXPECT_TRUE(counter.Allow({"D42", "line 7: RestartSystem Now"}, &why)) << i;
    EXPECT_EQ(counter.Count("D42"), i);
  }
  agent::RestartCounter counter(kState, 3);
  EXPECT_FALSE(counter.Allow({"D42", "line 7: RestartSystem Now"}, &why));
  EXPECT_NE(why.find("D42"), std::string::npos);
  EXPECT_NE(why.find("3 times in a row"), std::string::npos);
  // The refusal fails the distribution: a later run of it counts afresh.
  EXPECT_EQ(counter.Count("D42"), 0);
  EXPECT_TRUE(counter.Allow({"D42", "line 7: RestartSystem Now"}, &why));
  EXPECT_EQ(counter.Count("D42"), 1);
  // Another distribution has its own count.
  EXPECT_TRUE(counter.Allow({"D43", "line 7: RestartSystem Now"}, &why));
  EXPECT_EQ(counter.Count("D43"), 1);
}

TEST_F(RestartLimitTest, ProgressOrTheEndOfTheDistributionStartsAgain) {
  agent::RestartCounter counter(kState, 2);
  std::string why;
  EXPECT_TRUE(counter.Allow({"D1", "line 3"}, &why));
  EXPECT_TRUE(counter.Allow({"D1", "line 3"}, &why));
  EXPECT_TRUE(counter.Allow({"D1", "line 9"}, &why));  // a later line: progress
  EXPECT_EQ(counter.Count("D1"), 1);
  EXPECT_TRUE(counter.Allow({"D1", "line 9"}, &why));
  EXPECT_FALSE(counter.Allow({"D1", "line 9"}, &why));
  counter.Forget("D1");
  EXPECT_EQ(counter.Count("D1"), 0);
  EXPECT_TRUE(counter.Allow({"D1", "line 9"}, &why));
  // A mark with line ends is kept on one line.
  EXPECT_TRUE(counter.Allow({"D2", "a\r\nb"}, &why));
  EXPECT_TRUE(counter.Allow({"D2", "a\r\nb"}, &why));
  EXPECT_EQ(counter.Count("D2"), 2);
}

TEST_F(RestartLimitTest, TheLimitIsASetting) {
  agent::Settings().settingsFile = "C:\\AGENT\\WSAGENT.INI";
  EXPECT_EQ(agent::MaxRestartRequests(), 3);
  WriteText("C:\\AGENT\\WSAGENT.INI", "[Variables]\r\nMaxRestartRequests=5\r\n");
  EXPECT_EQ(agent::MaxRestartRequests(), 5);
  WriteText("C:\\AGENT\\WSAGENT.INI", "[Variables]\r\nMaxRestartRequests=0\r\n");
  EXPECT_EQ(agent::MaxRestartRequests(), 1);
}

}  // namespace
