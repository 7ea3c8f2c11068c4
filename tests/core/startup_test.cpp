// The start-up sequence in a station: the identity steps in their order (expanded directories,
// derived names kept), each failure's message, -U, -S, and what a good start-up settles.
#include "agent/core/startup.h"

#include "agent/core/system_switches.h"
#include "agent/core/work_state.h"
#include "agent/log/agent_log.h"
#include "agent/script/seal_seed.h"
#include "agent/setup/security_settings.h"
#include "agent/state/agent_settings.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "tests/support/host_files.h"
#include "tests/support/station_test.h"
#include "transport/remote.h"

namespace {

using agent::Settings;

// Runs the agent's start-up against files written to a simulated station and checks what it leaves
// in the settings, the log and the settings files. The first test calls the switch parser and the
// identity step directly; the others go through StartupAgent, apart from the path helpers, which
// are plain text functions. Settings, security settings and seal settings are shared by the whole
// process, so the fixture resets them around each test, and a test that starts twice must reset
// them in between.
const char kProgram[] = "C:\\DESKWARD\\DESKWD32.EXE";

class StartupTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    agent::ResetSettings();
    agent::TheSecuritySettings() = {};
    // An empty file, written so that C:\AGENT is there before it becomes the current directory.
    WriteText("C:\\AGENT\\keep", "");
    agent::SetAgentDirectory("C:\\AGENT\\");
    win::SetCurrentDirectoryDos("C:\\AGENT");
    // The site file comes from the source tree, so these tests run with the real one and not with
    // a copy of their own.
    WriteText("C:\\WINDOWS\\DWSITE.INI",
              testsupport::ReadHostFile(std::string(DESKWARD_SOURCE_DIR) + "/resources/site/DWSITE.INI"));
  }
  void TearDown() override {
    win::SetCurrentDirectoryDos("C:\\");
    agent::ClearSealSettings();
    // The site key is set through a static call, so it does not go away with any CRemote object.
    CRemote::SetSiteKey("");
    agent::TheSecuritySettings() = {};
    agent::ResetSettings();
    StationTest::TearDown();
  }
  // The installation file is also the machine settings file (ComputerDir is its own directory).
  void InstallAgent(const std::string& extraControl = "", const std::string& transportSection = "[XPNBIOS.DLL]\r\n") {
    // The order of the pieces matters: extraControl must come before [Variables] to fall under
    // [Control], and transportSection must end with its header line, because ClientNetworkAddress
    // is added right after it and belongs to that section.
    WriteText("C:\\AGENT\\WSAGENT.INI", "[Control]\r\nTransportType=XPNBIOS.DLL\r\nComputerDir=C:\\AGENT\r\n"
                                        "NetworkName=WS17\r\nNodeName=WS17NODE\r\n" + extraControl +
                                        "[Variables]\r\nLogLevel=1\r\n" + transportSection +
                                        "ClientNetworkAddress=FLEETMGR\r\n");
    // The path is in lower case on purpose: the good start-up expects it back as C:\PRIVATE.
    WriteText("C:\\AGENT\\wssecure.dat", "c:\\private\n;rchconfirm\n");
  }
  static bool Start(const std::string& arguments = "") {
    return agent::StartupAgent(std::string(kProgram) + (arguments.empty() ? "" : " " + arguments));
  }
  std::string LogText() const { return ReadText("C:\\AGENT\\WSAGENT.LOG"); }
  static std::string Key(const char* section, const char* key, const std::string& file) {
    std::string value;
    win::GetPrivateProfileString(section, key, "<none>", &value, 260, file.c_str());
    return value;
  }
};

TEST_F(StartupTest, DirectoriesAreExpandedAndDerivedNamesKept) {
  WriteText("C:\\AGENT\\WSAGENT.INI", "[Control]\r\nTransportType=XPNBIOS.DLL\r\nAgentType=NoSplit\r\n"
                                      "UserDir=%[WINDIR]\\USERS\r\nComputerDir=%[WINDIR]\\MACHINE\r\n");
  agent::AgentSwitches switches = agent::ParseSystemAgentSwitches(std::string(kProgram) + " -A3");
  // Set by hand because the identity step is called alone here; %[WINDIR] in the directories is
  // expanded from it.
  Settings().windowsDirectory = "C:\\WINDOWS";
  ASSERT_TRUE(agent::SettleIdentityAndFiles(switches, "C:\\DESKWARD\\"));
  EXPECT_EQ(Settings().userFile, "C:\\WINDOWS\\USERS\\WSAGENT.INI");
  // With NoSplit and a UserDir the working file is the user's. The second half has neither, and
  // there the working file is the machine's.
  EXPECT_EQ(Settings().workingFile, "C:\\WINDOWS\\USERS\\WSAGENT.INI");
  EXPECT_EQ(Settings().settingsFile, Settings().workingFile);
  EXPECT_EQ(Settings().agentDirectory, "C:\\WINDOWS\\USERS\\");
  EXPECT_EQ(Settings().userName, "j.smith");  // the logged-on user, derived, not overwritten
  EXPECT_EQ(Settings().netbiosAdapter, 0);   // the installation file's default replaces -A

  agent::ResetSettings();
  WriteText("C:\\AGENT\\WSAGENT.INI", "[Control]\r\nTransportType=XPNBIOS.DLL\r\nUserName=RAW\r\nNetBIOSAdapter=2\r\n"
                                      "ComputerDir=%[WINDIR]\\MACHINE\r\n");
  // The reset above has cleared the directory, so it is needed again before the identity step.
  Settings().windowsDirectory = "C:\\WINDOWS";  // step 3 of the start-up, before the identity
  switches = agent::ParseSystemAgentSwitches(std::string(kProgram) + " -N ANNE");
  ASSERT_TRUE(agent::SettleIdentityAndFiles(switches, "C:\\DESKWARD\\"));
  EXPECT_EQ(Settings().machineFile, "C:\\WINDOWS\\MACHINE\\WSAGENT.INI");
  EXPECT_EQ(Settings().workingFile, "C:\\WINDOWS\\MACHINE\\WSAGENT.INI");
  // The file says UserName=RAW, but the name from -N wins.
  EXPECT_EQ(Settings().userName, "ANNE");
  // No -A was given and the file says 2. In the first half neither the file nor a default kept the
  // 3 of -A3.
  EXPECT_EQ(Settings().netbiosAdapter, 2);
}

TEST_F(StartupTest, AGoodStartUpSettlesTheAgent) {
  InstallAgent();
  ASSERT_TRUE(Start()) << LogText();
  const agent::AgentSettings& s = Settings();
  EXPECT_EQ(s.workingFile, "C:\\AGENT\\WSAGENT.INI");
  EXPECT_EQ(s.agentDirectory, "C:\\AGENT\\");
  EXPECT_EQ(s.networkName, "WS17");
  EXPECT_EQ(s.nodeName, "WS17NODE");
  EXPECT_EQ(s.managerAddress, "FLEETMGR");
  EXPECT_EQ(s.windowsDirectory, "C:\\WINDOWS");
  EXPECT_EQ(s.bootDrive, "C:");
  // InstallAgent does not write this key, so the value comes from the start-up itself.
  EXPECT_EQ(Key("Variables", "ReInstall", s.machineFile), "1");
  // One entry from two lines: the line that begins with a semicolon is not taken as a directory.
  EXPECT_EQ(agent::TheSecuritySettings().lockedEntries, std::vector<std::string>{"C:\\PRIVATE"});
  EXPECT_EQ(agent::TheSecuritySettings().transportFlags, 2u);
  EXPECT_TRUE(agent::SealSettingsInstalled());
  EXPECT_NE(agent::TheWorkState().userMutex, nullptr);
  EXPECT_EQ(agent::StartupReaderContext(), nullptr);
  // A good start-up writes nothing to the log at this log level.
  EXPECT_EQ(LogText(), "");
}

TEST_F(StartupTest, EachFailureHasItsMessage) {
  struct Row {
    int n;
    std::string arguments;
    // Puts the station into the state that makes this row fail; it runs after the old files are
    // removed.
    std::function<void()> prepare;
    std::string message;
  };
  // Row 1 prepares nothing, so there is no settings file and no transport type. Row 3 has an
  // address, but under the section of another transport, so the lookup for XPNBIOS.DLL does not
  // find it. Rows 4 and 5 install everything and then take the security file away; -S does not
  // change the outcome.
  const Row rows[] = {
      {1, "", [] {}, "WA04003X->Transport Error:Invalid transport type"},
      {2, "", [this] { WriteText("C:\\AGENT\\WSAGENT.INI", "[Control]\r\nTransportType=XPNBIOS.DLL\r\nComputerDir=C:\\NONE\r\n"); },
       "WA03051X->A Vantorix Windows Agent is not installed for this computer."},
      {3, "", [this] { InstallAgent("", "[XPTCP.DLL]\r\n"); },
       "WA03046X->Unable to find the manager's network address in C:\\AGENT\\WSAGENT.INI."},
      {4, "", [this] { InstallAgent(); ::unlink(Host("C:\\AGENT\\wssecure.dat").c_str()); },
       "WA03001X->The security file cannot be found."},
      {5, "-S", [this] { InstallAgent(); ::unlink(Host("C:\\AGENT\\wssecure.dat").c_str()); },
       "WA03001X->The security file cannot be found."},
      {6, "", [this] { InstallAgent("NetworkSource=\\\\NOSERVER\\X\\WSAGENT.INI\r\n"); },
       "WA03024X->The file \\\\NOSERVER\\X\\WSAGENT.INI is not reachable."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // Each row starts from fresh settings, without the log and settings file of the row before. An
    // old log could otherwise hold the message a later row looks for.
    agent::ResetSettings();
    agent::SetAgentDirectory("C:\\AGENT\\");
    ::unlink(Host("C:\\AGENT\\WSAGENT.LOG").c_str());
    ::unlink(Host("C:\\AGENT\\WSAGENT.INI").c_str());
    row.prepare();
    EXPECT_FALSE(Start(row.arguments));
    EXPECT_NE(LogText().find(row.message), std::string::npos) << LogText();
    // The reader context is gone after a failure too, just as after a good start-up.
    EXPECT_EQ(agent::StartupReaderContext(), nullptr);
  }
}

TEST_F(StartupTest, StopAtOnceReadsNothing) {
  // The installation is complete, so the false result below comes from -U and not from a missing
  // file.
  InstallAgent();
  EXPECT_FALSE(Start("-U"));
  EXPECT_EQ(Key("Variables", "ReInstall", "C:\\AGENT\\WSAGENT.INI"), "<none>");
  // The file names a transport type; that the setting is still empty shows that the file was not
  // read into the settings.
  EXPECT_EQ(Settings().transportType, "");
  EXPECT_EQ(LogText(), "");
}

TEST_F(StartupTest, PathHelpers) {
  EXPECT_EQ(agent::ProgramDirectoryOf("C:\\DESKWARD\\DESKWD32.EXE"), "C:\\DESKWARD");
  // In the root the backslash stays, since "C:" alone would mean the current directory of the
  // drive.
  EXPECT_EQ(agent::ProgramDirectoryOf("C:\\DESKWD32.EXE"), "C:\\");
  EXPECT_EQ(agent::ProgramDirectoryOf("\\DESKWD32.EXE"), "\\");
  EXPECT_EQ(agent::BootDriveOf("C:\\WINDOWS\\COMMAND.COM"), "C:");
  EXPECT_EQ(agent::BootDriveOf("D:COMMAND.COM"), "D");
  // The ending "32" is dropped; a directory without it, as in the next line, comes back unchanged.
  EXPECT_EQ(agent::System16DirectoryOf("C:\\WINNT\\system32"), "C:\\WINNT\\system");
  EXPECT_EQ(agent::System16DirectoryOf("C:\\WINDOWS\\SYSTEM"), "C:\\WINDOWS\\SYSTEM");
}

}  // namespace
