// The name check and the agent creation of installation scripts against a manager on loopback:
// the class word, the name request and what its answer changes, the busy and failure paths, the
// failed MeterDir read that must not count as success, and ADD / OVERWRITE over existing files.
#include <gtest/gtest.h>

#include <mutex>

#include "agent/log/agent_log.h"
#include "agent/methods/variable_table.h"
#include "agent/script/create_agent.h"
#include "agent/script/seal_seed.h"
#include "agent/script/translate_line.h"
#include "agent/state/agent_settings.h"
#include "tests/link/path_doubles.h"
#include "tests/transport/transport_fixture.h"

namespace {

using transporttest::kCurrent;

// Checks the class word on its own, then runs CheckAgentName and CreateAgent against a listener
// that plays the manager. The fixture's Answer records each name request and replies as m_busy and
// m_answerName tell it. An assigned name goes into m_names and the rest of the reply into the
// agent settings, while CreateAgent also builds a file from the template and delivers it to the
// manager path. Failures are read from the agent log.
TEST(AgentClassWordTest, BitsFromTypeVersionAndOverwrite) {
  struct Row {
    const char* type;
    bool overwrite;
    const char* version;
    std::uint16_t word;
  } rows[] = {
      {"WINNT40 USER", false, "4.1", 0x0010 | 0x0040 | 0x0100 | 0x1000},
      {"WIN95", true, "", 0x0001 | 0x0004 | 0x0020 | 0x0100},
      {"BRANCH", false, "1", 0x0008},
      {"BRANCH WINDOWS", false, "1", 0x0008 | 0x0100},
      {"ENTERPRISE", false, "1", 0x0100 | 0x0800},
      {"ENTERPRISE PLUS", false, "1", 0x0100 | 0x0400},
      {"WINUSER", false, "1", 0x0010 | 0x0100},
      {"", false, "1", 0x0100},
  };
  // The bits add up by words found in the type: BRANCH alone lacks 0x0100 and BRANCH WINDOWS has
  // it, while PLUS turns the 0x0800 of ENTERPRISE into 0x0400. An empty type still gives 0x0100.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(agent::AgentClassWord(row.type, row.overwrite, row.version), row.word);
  }
}

class AgentCreationTest : public transporttest::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    // Answer sends its password through FormatSeed, which yields an empty text while no seal
    // settings are installed.
    ASSERT_TRUE(agent::SetSealSettings(agent::ShippedSealSettings()));
    m_listener = TcpListener();
    m_listener->SetNameHandler([this](const transport::NameRequest& r) { return Answer(r); });
    agent::ResetSettings();
    agent::AgentSettings& s = agent::Settings();
    s.windowsDirectory = "C:\\WINDOWS";
    s.agentDirectory = "C:\\AGENT\\";
    s.programDirectory = "C:\\PROG\\";
    s.settingsFile = "C:\\AGENT\\INST.INI";
    s.remoteSource = "\\\\MGR\\SCRIPTS\\INST.INI";
    // The listener has to be running before its address can be asked for.
    s.managerAddress = AddressOf(*m_listener);
    s.agentVersion = "4.1";
    agent::SetAgentDirectory("C:\\AGENT\\");
    WriteText("C:\\AGENT\\WSAGENT.LOG", "");
    // MeterDir is set here and COLOUR in USER.INI, so the tests need both files: one value goes
    // into the name request, the other into the new agent's file.
    WriteText("C:\\AGENT\\INST.INI", "[Variables]\r\nMeterDir=C:\\METER\r\n");
    WriteText("C:\\AGENT\\USER.INI", "[Variables]\r\nCOLOUR=blue\r\n");
    WriteText("C:\\TPL\\USER.TPL",
              "[Control]\r\nAgentType=WINNT40 USER\r\nInstallName=Office\r\nRemoteSource=\\\\MGR\\SCRIPTS\\JSMITH.INI\r\n"
              "[Variables]\r\nColour=%[COLOUR]\r\n");
    // A fresh table keeps variables read by an earlier test out of this one.
    agent::TheVariableTable() = agent::VariableTable();
    agent::SetDefaultVariableSource(&agent::TheVariableTable());
    m_link.transportType = "XPTCP.DLL";
    m_link.linkPassword = kCurrent;
    m_names = {};
    m_names.stationName = "JSMITH";
    m_names.nodeName = "WS17";
    m_names.firstSource = "C:\\AGENT\\USER.INI";
    m_names.secondSource = "C:\\AGENT\\INST.INI";
  }
  void TearDown() override {
    // The link is closed while its listener still exists. The listener must then go before the
    // fixture does, because its name handler holds this.
    agent::DropManagerLink(m_link, true);
    m_listener.reset();
    agent::SetDefaultVariableSource(nullptr);
    agent::ResetSettings();
    TransportTest::TearDown();
  }

  transport::NameAnswer Answer(const transport::NameRequest& request) {
    // The lock guards the request list and the busy counter, since the handler need not run on the
    // test's own thread.
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.push_back(request);
    // Busy replies are recorded too, so m_requests counts attempts and not just answered requests.
    if (m_busy > 0) {
      --m_busy;
      return {transport::StatusBusy, "Manager is busy", "", "", ""};
    }
    return {0, "", m_answerName, "C:\\METER\\NEW", agent::FormatSeed(0x5EED)};
  }
  // Path failures go to the FileOpContext, as in the runner, so the log shows them.
  agent::AgentCreation Creation() { return {m_ctx, m_local, m_ctx, m_link, m_names}; }
  std::string Log() { return ReadText("C:\\AGENT\\WSAGENT.LOG"); }

  std::unique_ptr<CRemote> m_listener;
  agent::ManagerLink m_link;
  agent::AgentNames m_names;
  agent::FileOpContext m_ctx;
  linktest::FakeLocal m_local;
  linktest::RecordedWaits m_waits;
  std::mutex m_lock;
  std::vector<transport::NameRequest> m_requests;
  // An empty name in the reply stands for an agent that already exists.
  std::string m_answerName = "JSMITH1";
  int m_busy = 0;
};

// Two backslashes divide the server MGR from the path on the manager, C:\AGENTS\JSMITH.INI. With a
// single one the path is refused, as the first row of FailuresOfTheCheck shows.
const char kManagerPath[] = "\\\\MGR\\\\C:\\AGENTS\\JSMITH.INI";

TEST_F(AgentCreationTest, TheManagersNameBecomesTheAgents) {
  agent::AgentCreation c = Creation();
  ASSERT_EQ(agent::CheckAgentName(c, "C:\\TPL\\USER.TPL", kManagerPath, false), agent::NameAssigned) << Log();
  ASSERT_EQ(m_requests.size(), 1u);
  EXPECT_EQ(m_requests[0].stationName, "JSMITH");
  EXPECT_EQ(m_requests[0].nodeName, "WS17");
  EXPECT_EQ(m_requests[0].installName, "Office");
  EXPECT_EQ(m_requests[0].meterDir, "C:\\METER");
  // The template's type WINNT40 USER with version 4.1 and no overwrite gives the same word as the
  // first row of the class word test.
  EXPECT_EQ(m_requests[0].classWord, 0x0010u | 0x0040 | 0x0100 | 0x1000);
  // The check writes through to the fixture's m_names, so the new name is visible without reading
  // it from c.
  EXPECT_EQ(m_names.stationName, "JSMITH1");
  EXPECT_EQ(agent::Settings().defaultDirectory, "C:\\METER\\NEW");
  // The password travels as radix text and must come back as the number 0x5EED.
  EXPECT_EQ(agent::Settings().transportPassword, 0x5EEDu);
  EXPECT_EQ(agent::Settings().remoteServer, "MGR");
  EXPECT_EQ(Log(), "");
}

TEST_F(AgentCreationTest, NoNameMeansTheAgentExists) {
  m_answerName = "";
  agent::AgentCreation c = Creation();
  EXPECT_EQ(agent::CheckAgentName(c, "C:\\TPL\\USER.TPL", kManagerPath, false), agent::NameTaken);
  // A taken name leaves the station name as it was.
  EXPECT_EQ(m_names.stationName, "JSMITH");
}

TEST_F(AgentCreationTest, FailuresOfTheCheck) {
  struct Row {
    const char* what;
    std::string templ, managerPath, firstSource;
    const char* logged;  // empty: nothing logged
  } rows[] = {
      {"single backslashes", "C:\\TPL\\USER.TPL", "\\\\MGR\\C:\\AGENTS\\JSMITH.INI", "C:\\AGENT\\USER.INI",
       "Abnormal script termination: File not reachable or invalid"},
      {"template not there", "C:\\TPL\\NONE.TPL", kManagerPath, "C:\\AGENT\\USER.INI", "Unable to read from script file"},
      // A MeterDir that cannot be read ends the check as a failure, never as a name.
      {"MeterDir unreadable", "C:\\TPL\\USER.TPL", kManagerPath, "C:\\AGENT\\MISSING.INI",
       "Unable to read from script file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteText("C:\\AGENT\\WSAGENT.LOG", "");
    // Each row sets its own first source before Creation is called, so no row depends on the one
    // before.
    m_names.firstSource = row.firstSource;
    agent::AgentCreation c = Creation();
    EXPECT_EQ(agent::CheckAgentName(c, row.templ, row.managerPath, false), agent::NameCheckFailed);
    EXPECT_NE(Log().find(row.logged), std::string::npos) << Log();
    EXPECT_EQ(m_names.stationName, "JSMITH");
  }
  // All three failures happen before a name request goes out.
  EXPECT_TRUE(m_requests.empty());
}

TEST_F(AgentCreationTest, AManagerBusyThreeTimesIsGivenUp) {
  // These busy answers come from the listener itself and not from Answer, so no request is
  // recorded. The first two are waited out with 30 and 60 seconds, and the third ends the check
  // without another wait.
  m_listener->SetBusyAnswers(3);
  agent::AgentCreation c = Creation();
  EXPECT_EQ(agent::CheckAgentName(c, "C:\\TPL\\USER.TPL", kManagerPath, false), agent::NameCheckFailed);
  EXPECT_EQ(m_waits.Waits(), (std::vector<unsigned>{30, 60}));
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(m_requests.empty());
}

TEST_F(AgentCreationTest, ABusyNameAnswerIsAskedAgainAfterAMinute) {
  // Here the link is accepted and only the name reply is busy. That wait is 60 seconds at once,
  // and the second request gets the name.
  m_busy = 1;
  agent::AgentCreation c = Creation();
  EXPECT_EQ(agent::CheckAgentName(c, "C:\\TPL\\USER.TPL", kManagerPath, false), agent::NameAssigned);
  EXPECT_EQ(m_waits.Waits(), std::vector<unsigned>{60});
  EXPECT_EQ(m_requests.size(), 2u);
}

TEST_F(AgentCreationTest, AddLeavesAnExistingFileAndOverwriteReplacesIt) {
  WriteText("C:\\AGENTS\\JSMITH.INI", "old");
  agent::AgentCreation c = Creation();
  // Leaving the existing file alone counts as success, so only the file's content shows that
  // nothing was written.
  EXPECT_EQ(agent::CreateAgent(c, "ADD", "C:\\TPL\\USER.TPL", kManagerPath), 0);
  EXPECT_EQ(ReadText("C:\\AGENTS\\JSMITH.INI"), "old");
  // The overwrite setting makes even ADD replace the file. Further down the setting is off again
  // and the word OVERWRITE does it alone.
  agent::Settings().overwrite = true;
  EXPECT_EQ(agent::CreateAgent(c, "ADD", "C:\\TPL\\USER.TPL", kManagerPath), 0) << Log();
  // Colour=blue proves that the template was filled in from USER.INI and not merely copied.
  EXPECT_NE(ReadText("C:\\AGENTS\\JSMITH.INI").find("Colour=blue"), std::string::npos);
  WriteText("C:\\AGENTS\\JSMITH.INI", "old");
  agent::Settings().overwrite = false;
  EXPECT_EQ(agent::CreateAgent(c, "OVERWRITE", "C:\\TPL\\USER.TPL", kManagerPath), 0) << Log();
  EXPECT_NE(ReadText("C:\\AGENTS\\JSMITH.INI").find("Colour=blue"), std::string::npos);
  // The new file is first made under this name in the Windows directory, and it must not stay
  // behind.
  EXPECT_FALSE(Exists("C:\\WINDOWS\\WSAGENT.TMP"));
}

TEST_F(AgentCreationTest, ANewFileThatCannotBeCopiedFailsTheCreation) {
  agent::AgentCreation c = Creation();
  // No directory at the manager to take the file.
  EXPECT_EQ(agent::CreateAgent(c, "ADD", "C:\\TPL\\USER.TPL", "\\\\MGR\\\\C:\\NODIR\\X\\JSMITH.INI"), 3);
  EXPECT_NE(Log().find("Abnormal script termination:"), std::string::npos) << Log();
  EXPECT_FALSE(Exists("C:\\WINDOWS\\WSAGENT.TMP"));
}

TEST_F(AgentCreationTest, ATemplateThatCannotBeMadeFailsAndLeavesNoWorkFile) {
  WriteText("C:\\TPL\\BAD.TPL", "[Variables]\r\nX=%[UNDEFINED_ANYWHERE]\r\n");
  agent::AgentCreation c = Creation();
  // OVERWRITE rules out an existing file as the reason for stopping. The unknown variable fails
  // the creation before anything reaches the manager path.
  EXPECT_EQ(agent::CreateAgent(c, "OVERWRITE", "C:\\TPL\\BAD.TPL", kManagerPath), 3);
  EXPECT_FALSE(Exists("C:\\AGENTS\\JSMITH.INI"));
  EXPECT_FALSE(Exists("C:\\WINDOWS\\WSAGENT.TMP"));
}

}  // namespace
