// The IMPERSONATE variable without a hook of its own reaches the installed administrator logon:
// "1" logs on, "0" ends it, and the value is stored like any other.
#include <gtest/gtest.h>

#include <vector>

#include "agent/link/administrator_logon.h"
#include "agent/log/agent_log.h"
#include "agent/methods/variable_table.h"
#include "agent/state/agent_settings.h"
#include "platform/profile.h"
#include "tests/support/station_test.h"

namespace {

// Sets IMPERSONATE through a VariableTable and watches which receiver is told. RecordingLogon is
// installed as the administrator logon and notes its calls in order. A table built without hooks
// reaches it, while a table with its own impersonate hook calls that instead.
constexpr char kFile[] = "C:\\AGENT\\WSAGENT.INI";

class RecordingLogon : public agent::AdministratorLogon {
 public:
  std::uint16_t LogonAdministrator() override {
    calls.push_back("logon");
    return 0;
  }
  void EndAdministrator() override { calls.push_back("end"); }
  void PauseImpersonation() override { calls.push_back("pause"); }
  int ResumeImpersonation() override {
    calls.push_back("resume");
    return 0;
  }
  std::vector<std::string> calls;
};

class ImpersonateVariableTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    agent::ResetSettings();
    agent::Settings().settingsFile = kFile;
    agent::Settings().networkName = "WS17";
    agent::SetAgentDirectory("C:\\AGENT\\");
    WriteText(kFile, "[Variables]\r\nLogLevel=1\r\n");
    agent::SetAdministratorLogon(&m_logon);
  }
  void TearDown() override {
    // The installed pointer refers to m_logon, so it must be cleared before the fixture is
    // destroyed.
    agent::SetAdministratorLogon(nullptr);
    agent::ResetSettings();
    StationTest::TearDown();
  }
  RecordingLogon m_logon;
};

TEST_F(ImpersonateVariableTest, TheInstalledLogonStartsAndEndsTheImpersonation) {
  agent::VariableTable table;
  EXPECT_EQ(table.SetVariable("Impersonate", "1", 0), 1);
  // The value yes logs on just as 1 does, and a second start is passed on although the first was
  // never ended.
  EXPECT_EQ(table.SetVariable("IMPERSONATE", "yes", 0), 1);
  EXPECT_EQ(table.SetVariable("impersonate", "0", 0), 1);
  EXPECT_EQ(m_logon.calls, (std::vector<std::string>{"logon", "logon", "end"}));
  std::string stored;
  win::GetPrivateProfileString("Variables", "IMPERSONATE", "<none>", &stored, 260, kFile);
  EXPECT_EQ(stored, "0");
}

TEST_F(ImpersonateVariableTest, AHookOfTheTableTakesItsPlace) {
  std::vector<bool> hooked;
  agent::VariableHooks hooks;
  hooks.impersonate = [&](bool start) { hooked.push_back(start); };
  agent::VariableTable table(hooks);
  EXPECT_EQ(table.SetVariable("IMPERSONATE", "1", 0), 1);
  EXPECT_EQ(hooked, std::vector<bool>{true});
  // The hook replaces the installed logon and does not run beside it.
  EXPECT_TRUE(m_logon.calls.empty());
}

}  // namespace
