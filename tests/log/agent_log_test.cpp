// The distribution log: line format, levels and trimming.
#include "agent/core/log/agent_log.h"

#include "agent/core/log/message_catalogue.h"
#include "tests/support/station_test.h"

namespace {

class AgentLogTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    agent::SetAgentDirectory("C:\\AGENT\\");
    WriteText("C:\\AGENT\\keep", "");
    agent::Log().logLevel = 1;
    agent::Log().maxLogFileSize = 20000;
    agent::Log().undoMode = 0;
    agent::SetCurrentCommand("");
  }
  std::string LogText() { return ReadText("C:\\AGENT\\WSAGENT.LOG"); }
};

TEST_F(AgentLogTest, LineCarriesNumberKindTextAndCommand) {
  agent::WriteLog(3, 3007, "X.INI");
  agent::SetCurrentCommand("UNDO");
  agent::WriteLog(3, 3018, "C:\\AGENT\\WSAGENT.UND", true);
  agent::WriteLog(7, 2021, "free");
  EXPECT_EQ(LogText(),
            "WA03007X->Unable to read from script file X.INI\r\n"
            "WA03018X->Could not open or create undo file C:\\AGENT\\WSAGENT.UND, Command:UNDO\r\n"
            "WA02021free\r\n");
}

TEST_F(AgentLogTest, TrimsTheOldestPartPastTheCap) {
  WriteText("C:\\AGENT\\WSAGENT.LOG", std::string(20016 - 27, 'a'));
  agent::WriteLog(0, 2021, "012345678901234");  // 27 bytes with the line end
  EXPECT_EQ(LogText().size(), 18765u);
}

TEST(MessageCatalogueTest, KnownAndMissingNumbers) {
  EXPECT_EQ(agent::LoadMessage(902), "The distribution was cancelled by the user");
  EXPECT_EQ(agent::LoadMessage(2003), "%s\n\nSection: %s\nKeyname: %s\nString:  %s");
  EXPECT_EQ(agent::LoadMessage(4046), "Accessing ");
  EXPECT_EQ(agent::LoadMessage(1), "");
}

}  // namespace
