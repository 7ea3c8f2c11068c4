// The restart hooks: the run's files go to the remote source's directory, the line is marked and
// the listener ends; after a restart that did not happen the line is first again and the agent
// listens once more.
#include "agent/core/restart_hooks.h"

#include <filesystem>

#include "agent/core/listener.h"
#include "agent/core/work_state.h"
#include "tests/core/agent_link_fixture.h"
#include "tests/support/host_files.h"
#include "tests/support/process_reaper.h"

namespace coretest {
namespace {

constexpr std::uint32_t kConnectionPassword = 0x5151;
const char kScript[] = "C:\\AGENT\\WSAGENT.INI";
const char kLine[] = "2, 1234, OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , 3, -Now";

class RestartHooksTest : public AgentLinkTest {
 protected:
  void SetUp() override {
    AgentLinkTest::SetUp();
    agent::AgentSettings& s = agent::Settings();
    s.remoteSource = "\\\\MGR\\\\C:\\SCRIPTS\\WS17.INI";
    s.nodeName = "WS17";
    s.maxNumberOfUndos = 3;
    agent::WorkState& work = agent::TheWorkState();
    work.builtInConnectionPassword = kConnectionPassword;
    work.runningFromRemoteSource = 1;
    m_served = testsupport::MakeTempDir("served");
    std::filesystem::create_directories(m_served + "/C/SCRIPTS");
    WriteText(kScript, std::string("[Commands]\r\nEARLIER\r\n") + kLine + "\r\nLATER\r\n");
  }
  void TearDown() override {
    agent::TheListener().Reset();
    agent::TheWorkState().runningFromRemoteSource = 0;
    m_files.reset();
    if (!HasFailure()) testsupport::RemoveTree(m_served);
    AgentLinkTest::TearDown();
  }
  // The manager's listener serving files from a directory of the test.
  void ServeFiles() {
    m_files.reset(new CRemote("XPNBIOS.DLL"));
    m_files->SetOption(transport::OptionServeRoot, m_served.c_str(), m_served.size());
    m_files->SetPassword(kConnectionPassword);
    ASSERT_EQ(m_files->Listen("MGR", nullptr, 0), 0) << m_files->m_reply;
  }
  std::string m_served;
  std::unique_ptr<CRemote> m_files;
};

TEST_F(RestartHooksTest, BeforeARestartTheFilesGoAndTheListenerEnds) {
  ServeFiles();
  WriteText("C:\\AGENT\\WSAGENT.UND", "START_DISTRIBUTION\n");
  agent::WriteLog(agent::LogKind::Info, 3026, "before the restart");
  ASSERT_TRUE(agent::OpenListener());
  agent::PrepareForRestart({kScript, kLine});
  EXPECT_EQ(agent::TheListener().Get(), nullptr);
  EXPECT_NE(ReadText(kScript).find(std::string("\r\n;") + (kLine + 1)), std::string::npos) << ReadText(kScript);
  EXPECT_EQ(testsupport::ReadHostFile(m_served + "/C/SCRIPTS/WSAGENT.UND"), "START_DISTRIBUTION\n");
  EXPECT_NE(testsupport::ReadHostFile(m_served + "/C/SCRIPTS/WSAGENT.LOG").find("before the restart"), std::string::npos);
  EXPECT_EQ(agent::TheWorkState().connectionPassword.load(), agent::Settings().transportPassword);
}

TEST_F(RestartHooksTest, AFileThatCannotBeSentIsReported) {
  agent::WriteLog(agent::LogKind::Info, 3026, "before the restart");  // nobody serves MGR
  agent::PrepareForRestart({kScript, kLine});
  EXPECT_NE(LogText().find("WA03010X->Unable to send file C:\\AGENT\\WSAGENT.LOG to script directory"), std::string::npos)
      << LogText();
}

TEST_F(RestartHooksTest, WithoutTheRestartTheLineRunsAgainAndTheAgentListens) {
  agent::ResumeAfterRestart({kScript, kLine});
  EXPECT_EQ(ReadText(kScript).rfind(std::string("[Commands]\r\n") + kLine + "\r\nEARLIER\r\n", 0), 0u) << ReadText(kScript);
  std::shared_ptr<CRemote> listener = agent::TheListener().Get();
  ASSERT_NE(listener, nullptr);
  std::unique_ptr<CRemote> manager(new CRemote("XPNBIOS.DLL"));
  ASSERT_EQ(manager->Connect("_WS17"), 0) << manager->m_reply;
  manager->SetPassword(kLink);
  EXPECT_EQ(manager->RaiseEvent(41), 0) << manager->m_reply;
}

// The name is taken by the time the agent listens again: the library reports it as event 1 with
// status 8, and the listener is made anew under the next unique name.
TEST_F(RestartHooksTest, ANameInUseAtResumeGivesTheNextUniqueName) {
  agent::TheWorkState().uniqueNameCounter = 0;
  std::unique_ptr<CRemote> holder(new CRemote("XPNBIOS.DLL", 6, "_WS17", nullptr, 0, 1, 0));
  ASSERT_EQ(holder->m_status, 0);
  agent::ResumeAfterRestart({kScript, kLine});
  ASSERT_TRUE(testsupport::WaitUntil([] { return agent::TheWorkState().uniqueNameCounter.load() == 1; }, 30000));
  std::unique_ptr<CRemote> manager(new CRemote("XPNBIOS.DLL"));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return manager->Connect("WS171") == 0; }, 30000)) << manager->m_reply;
}

}  // namespace
}  // namespace coretest
