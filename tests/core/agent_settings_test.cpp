// Reading AgentSettings from the settings files: numbers and their defaults, the log switch, the
// password list, the undo, install and meter directories, the dial-up keys and the failures that
// end start-up.
#include "agent/core/agent_settings_reader.h"

#include "agent/log/agent_log.h"
#include "agent/script/seal_seed.h"
#include "tests/support/station_test.h"

namespace {

using agent::AgentSettings;

// Writes a settings file in the station, runs the agent's reading functions on it, and checks the
// fields they fill and the lines they log. Script replaces the whole file, so a test can read
// several times in a row; m_s points at the process-wide settings, which can carry values from one
// read to the next until ResetSettings. The log's own level and size are process-wide too, so
// TearDown sets them back for later tests.
class AgentSettingsTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    agent::ResetSettings();
    agent::SetSealSettings(agent::ShippedSealSettings());
    m_s = &agent::Settings();
    m_s->workingFile = m_s->settingsFile = kFile;
    m_s->agentDirectory = "C:\\AGENT\\";
    m_s->networkName = "WS17";
    agent::SetAgentDirectory("C:\\AGENT\\");
  }
  void TearDown() override {
    agent::ResetSettings();
    agent::Log().logLevel = 1;
    agent::Log().maxLogFileSize = 20000;
    StationTest::TearDown();
  }
  // The [Variables] section is written even when it is empty, since ReadAgentSettings fails
  // without it.
  void Script(const std::string& variables, const std::string& control = "") {
    WriteText(kFile, "[Control]\r\n" + control + "[Variables]\r\n" + variables + "[XPTCP.DLL]\r\n");
  }
  std::string LogText() { return ReadText("C:\\AGENT\\WSAGENT.LOG"); }

  static constexpr const char* kFile = "C:\\AGENT\\WSAGENT.INI";
  AgentSettings* m_s = nullptr;
};

TEST_F(AgentSettingsTest, NumbersDefaultsAndTheLogSwitch) {
  // Blanks before a number are skipped and reading stops at the first character that is no digit,
  // so " 5x" is 5. An empty InventoryUpdate or InventoryItems gives its default, 7 and
  // "*.EXE,*.COM".
  Script("LogLevel=2\r\nMaxLogFileSize=0\r\nMaxNumberOfUndos= 5x\r\nInventoryUpdate=\r\nInventoryItems=\r\n");
  ASSERT_TRUE(agent::ReadAgentSettings(m_s));
  EXPECT_EQ(m_s->logLevel, 0);  // no log size: the log stays off
  EXPECT_EQ(agent::Log().logLevel, 0);
  EXPECT_EQ(m_s->maxLogFileSize, 0);
  EXPECT_EQ(m_s->maxNumberOfUndos, 5);
  EXPECT_EQ(m_s->inventoryUpdate, 7);
  EXPECT_EQ(m_s->inventoryItems, "*.EXE,*.COM");
  EXPECT_EQ(m_s->undoDirectory, "C:\\AGENT\\");
  EXPECT_EQ(m_s->installDirectory, "\\\\WS17\\\\C:\\AGENT");  // the agent directory's network form
}

TEST_F(AgentSettingsTest, LogCapsBeyondThirtyTwoBitsClampToTheLargest) {
  struct Row {
    const char* value;
    int32_t cap;
  } rows[] = {
      {"4294967296", INT32_MAX},   // would wrap to 0: the log off without LogLevel 0
      {"2147483648", INT32_MAX},   // would wrap negative: a trim on every write
      {"99999999999999", INT32_MAX},
      {"2147483647", INT32_MAX},
      {"20000", 20000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    Script(std::string("LogLevel=2\r\nMaxLogFileSize=") + row.value + "\r\n");
    ASSERT_TRUE(agent::ReadAgentSettings(m_s));
    EXPECT_EQ(agent::Log().maxLogFileSize, row.cap);
    // The level must survive the read: a cap of 0 would have set it to 0, as the test above shows.
    EXPECT_EQ(agent::Log().logLevel, 2);
  }
  // With the clamped cap a write goes in and nothing is trimmed.
  Script("LogLevel=2\r\nMaxLogFileSize=2147483648\r\n");
  ASSERT_TRUE(agent::ReadAgentSettings(m_s));
  agent::WriteLog(agent::LogKind::Info, 3007, "first");
  agent::WriteLog(agent::LogKind::Info, 3007, "second");
  const std::string log = LogText();
  EXPECT_EQ(log.find("WA03007I->"), 0u) << log;
  EXPECT_NE(log.find("second"), std::string::npos) << log;
}

TEST_F(AgentSettingsTest, PasswordList) {
  const uint32_t seed = agent::ShippedSealSettings().defaultSeed;
  // The first entry gives the seal seed and the last the transport password, read in base 36 with
  // a = 10: "a1 x" stops at the blank and is 10*36+1 = 361, "10" is 36, and the middle "b" shows
  // in neither. A single entry serves as both; an empty list gives the default seed.
  struct Row {
    int n;
    const char* list;
    uint32_t seal, transport;
  } rows[] = {
      {1, "", seed, seed},
      {2, "zz", 36 * 35 + 35, 36 * 35 + 35},
      {3, "a1 x,b,10", 361, 36},
      {4, "c,d", 12, 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    Script("", std::string("Password=") + row.list + "\r\n");
    ASSERT_TRUE(agent::ReadAgentSettings(m_s));
    EXPECT_EQ(m_s->sealSeed, row.seal);
    EXPECT_EQ(m_s->transportPassword, row.transport);
  }
  EXPECT_EQ(m_s->previousTransportPassword, 36u);  // row 3's password before row 4 changed it
}

TEST_F(AgentSettingsTest, UndoDirectoryGetsItsBackslashAndFallsBackWhenUnreachable) {
  Script("UndoDirectory=D:\\UNDO\r\n");
  ASSERT_TRUE(agent::ReadAgentSettings(m_s));
  EXPECT_EQ(m_s->undoDirectory, "D:\\UNDO\\");
  // The backslash is added before the directory is tried, so the logged path ends with one. The
  // setting then falls back to the agent directory and the read still succeeds.
  Script("UndoDirectory=\\\\NOSERVER\\NOSHARE\r\n");
  ASSERT_TRUE(agent::ReadAgentSettings(m_s));
  EXPECT_EQ(m_s->undoDirectory, "C:\\AGENT\\");
  EXPECT_NE(LogText().find("The file \\\\NOSERVER\\NOSHARE\\ is not reachable."), std::string::npos) << LogText();
}

TEST_F(AgentSettingsTest, InstallAndMeterDirectories) {
  m_s->agentDirectory = "C:\\";
  // Set before the read, which puts the user name in place of %[USERNAME].
  m_s->userName = "j.smith";
  Script("MeterDir=C:\\METER\\%[USERNAME]\r\n", "InstallDir=\r\n");
  ASSERT_TRUE(agent::ReadAgentSettings(m_s));
  EXPECT_EQ(m_s->installDirectory, "\\\\WS17\\\\C:\\");  // a drive root keeps its backslash
  EXPECT_EQ(m_s->meterDirectory, "C:\\METER\\j.smith");
}

TEST_F(AgentSettingsTest, MissingVariablesSectionEndsStartUp) {
  WriteText(kFile, "[Control]\r\nLogLevel=1\r\n");
  EXPECT_FALSE(agent::ReadAgentSettings(m_s));
  EXPECT_NE(LogText().find("Unable to read from script file Section Variables not found in .INI file"),
            std::string::npos)
      << LogText();
}

TEST_F(AgentSettingsTest, DialupWithAnEmptyPhoneBookUsesTheDefault) {
  WriteText(kFile, "[Control]\r\nDialup=1\r\n[Dialup]\r\nManagerPhoneBook=\r\n");
  agent::ReadDialupSettings(m_s);
  EXPECT_TRUE(m_s->dialupEnabled);
  EXPECT_EQ(m_s->dialupConnection, "VANTORIX");
  EXPECT_EQ(m_s->dialNumber, "*");
  WriteText(kFile, "[Control]\r\nDialup=yes\r\n[Dialup]\r\nManagerPhoneBook=OFFICE\r\n");
  // Clears what the first read stored, so the values below are not left over from it.
  agent::ResetSettings();
  agent::ReadDialupSettings(m_s);
  EXPECT_FALSE(m_s->dialupEnabled);
  EXPECT_EQ(m_s->dialupConnection, "");
}

TEST_F(AgentSettingsTest, StartupNamesAndNetworkSource) {
  m_s->userName = "j.smith";
  // An empty NetworkName takes the name passed in, and an empty NetworkSource keeps the settings
  // file as it was.
  Script("", "NetworkName=\r\nNetworkSource=\r\n");
  ASSERT_TRUE(agent::ReadStartupSettings(m_s, "WS17-SHORT"));
  EXPECT_EQ(m_s->networkName, "WS17-SHORT");
  EXPECT_EQ(m_s->nodeName, "j.smith");
  EXPECT_EQ(m_s->settingsFile, kFile);

  Script("", "NetworkSource=D:\\SHARED\\WSAGENT.INI\r\n");
  ASSERT_TRUE(agent::ReadStartupSettings(m_s, "WS17"));
  EXPECT_EQ(m_s->settingsFile, "D:\\SHARED\\WSAGENT.INI");
  EXPECT_EQ(m_s->agentDirectory, "D:\\SHARED\\");

  // The read before switched to D:\SHARED; this goes back to C:\AGENT, where LogText reads the
  // log.
  m_s->settingsFile = kFile;
  agent::SetAgentDirectory("C:\\AGENT\\");
  Script("", "NetworkSource=\\\\NOSERVER\\S\\WSAGENT.INI\r\n");
  EXPECT_FALSE(agent::ReadStartupSettings(m_s, "WS17"));
  Script("", "NetworkName=\r\n");
  EXPECT_FALSE(agent::ReadStartupSettings(m_s, ""));
  EXPECT_NE(LogText().find("could not automatically detect a user name"), std::string::npos);
}

TEST_F(AgentSettingsTest, WorkingFileNeedsTheTransportSection) {
  m_s->transportType = "XPNBIOS.DLL";
  // The file has a section for XPTCP.DLL but none for the chosen XPNBIOS.DLL, so the read fails.
  Script("", "RemoteSource=\\\\MGR\\SCRIPTS\\WS17.INI\r\n");
  agent::AgentSwitches switches;
  EXPECT_FALSE(agent::ReadWorkingFileKeys(switches, m_s));
  EXPECT_NE(LogText().find("Unable to find the manager's network address in C:\\AGENT\\WSAGENT.INI."),
            std::string::npos)
      << LogText();
  m_s->transportType = "XPTCP.DLL";
  WriteText(kFile, "[Control]\r\nRemoteSource=\\\\MGR\\SCRIPTS\\WS17.INI\r\n[Variables]\r\nVisible=\r\n"
                   "[XPTCP.DLL]\r\nClientNetworkAddress=127.0.0.1:4711\r\n");
  ASSERT_TRUE(agent::ReadWorkingFileKeys(switches, m_s));
  EXPECT_EQ(m_s->managerAddress, "127.0.0.1:4711");
  // The server is the first part of the UNC name in RemoteSource, \\MGR\SCRIPTS\WS17.INI.
  EXPECT_EQ(m_s->remoteServer, "MGR");
}

}  // namespace
