// A station with the agent directory C:\AGENT\ and the log's process-wide values at their
// defaults, restored after each test.
#pragma once

#include "agent/log/agent_log.h"
#include "tests/support/station_test.h"

namespace logtest {

class LogFixture : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    Reset();
    agent::SetAgentDirectory("C:\\AGENT\\");
    WriteText("C:\\AGENT\\keep", "");
  }
  void TearDown() override {
    Reset();
    StationTest::TearDown();
  }
  std::string LogText() { return ReadText(kLog); }

  static constexpr const char* kLog = "C:\\AGENT\\WSAGENT.LOG";

 private:
  static void Reset() {
    agent::Log().logLevel = 1;
    agent::Log().maxLogFileSize = 20000;
    agent::Log().undoMode = 0;
    agent::SetCurrentCommand("");
  }
};

}  // namespace logtest
