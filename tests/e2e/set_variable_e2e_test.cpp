// SetVariable reported to a real fleetmgr over loopback: the manager records the "SetKeyName"
// call, a busy manager is asked again after the retry waits, and "~" reports nothing.
#include <sstream>

#include "agent/link/manager_method.h"
#include "agent/link/site_settings.h"
#include "agent/methods/variable_table.h"
#include "agent/state/agent_settings.h"
#include "platform/profile.h"
#include "tests/e2e/manager_process.h"
#include "transport/remote.h"

namespace e2e {
namespace {

class SetVariableE2eTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    agent::SiteSettings site;
    std::string err;
    ASSERT_TRUE(agent::ReadSiteSettings("C:\\WINDOWS\\DWSITE.INI", &site, &err)) << err;
    CRemote::SetSiteKey(site.siteKey);
    agent::ResetSettings();
    agent::AgentSettings& s = agent::Settings();
    s.linkPassword = site.linkPassword;
    s.transportType = "XPTCP.DLL";
    s.settingsFile = "C:\\AGENT\\WSAGENT.INI";
    s.networkName = "WS17";
    s.remoteSource = "\\\\MGR\\SCRIPTS\\WS17.INI";
    s.runRemoteServer = "MGR";  // the run started from this server: the calls go to the manager's address
    WriteText(s.settingsFile, "[Variables]\r\nLogLevel=1\r\n");
    agent::SetRetryWaiter([this](unsigned seconds) { m_waits.push_back(seconds); });
  }
  void TearDown() override {
    agent::SetRetryWaiter(nullptr);
    CRemote::SetSiteKey("");
    agent::ResetSettings();
    ManagerTest::TearDown();
  }
  void Serve(unsigned busy) {
    StartManager({"--busy", std::to_string(busy)});
    agent::Settings().managerAddress = m_manager.Address();
  }
  std::string Stored(const char* key) {
    std::string value;
    win::GetPrivateProfileString("Variables", key, "<none>", &value, 260, agent::Settings().settingsFile.c_str());
    return value;
  }
  // The recorded "SetKeyName" calls as "status<TAB>arguments" (texts as status prints them).
  std::vector<std::string> SetKeyNameCalls() {
    const ProgramRun run = Fleetmgr({"status", "--root", m_managerRoot, "--method", "SetKeyName"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return StatusAndArguments(run.out);
  }

  std::vector<unsigned> m_waits;
};

TEST_F(SetVariableE2eTest, ManagerRecordsTheSetKeyNameCall) {
  Serve(0);
  agent::VariableTable table;
  EXPECT_EQ(table.SetVariable("Colour", "blue", 0), 1);
  EXPECT_EQ(Stored("Colour"), "blue");
  EXPECT_EQ(table.SetVariable("~Quiet", "yes", 0), 1);  // stored, not reported
  EXPECT_EQ(Stored("Quiet"), "yes");
  m_manager.Stop();
  EXPECT_EQ(SetKeyNameCalls(), (std::vector<std::string>{"0\tWS17,Colour,blue"}));
  EXPECT_TRUE(m_waits.empty());
}

TEST_F(SetVariableE2eTest, BusyManagerIsAskedAgainAfterTheWaits) {
  Serve(2);
  agent::VariableTable table;
  EXPECT_EQ(table.SetVariable("Colour", "green", 0), 1);
  EXPECT_EQ(m_waits, (std::vector<unsigned>{30, 60}));
  m_manager.Stop();
  const std::vector<std::string> calls = SetKeyNameCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "0\tWS17,Colour,green");
}

TEST_F(SetVariableE2eTest, SiteVariablesOfANewScriptAreReportedNotWritten) {
  Serve(0);
  WriteText("C:\\AGENT\\NEW.INI", "[Variables]\r\nPolicyDir=P:\\POLICY\r\nMeterDir=\r\n");
  agent::VariableTable table;
  EXPECT_EQ(table.ReportSiteVariables("C:\\AGENT\\NEW.INI"), 0);
  EXPECT_EQ(Stored("PolicyDir"), "<none>");
  m_manager.Stop();
  EXPECT_EQ(SetKeyNameCalls(), (std::vector<std::string>{"0\tWS17,PolicyDir,P:\\\\POLICY"}));  // status escapes "\"
}

TEST_F(SetVariableE2eTest, UnreachableManagerFailsTheSet) {
  agent::Settings().managerAddress = "127.0.0.1:1";  // nothing listens there
  agent::VariableTable table;
  EXPECT_EQ(table.SetVariable("Colour", "red", 0), 0);
  EXPECT_EQ(Stored("Colour"), "red");  // the file was written before the report failed
  EXPECT_TRUE(m_waits.empty());
}

}  // namespace
}  // namespace e2e
