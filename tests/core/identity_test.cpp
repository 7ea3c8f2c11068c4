// IdentifyAgent over a real installation file and settings files of a test station (one of them
// on a share), SyncIdentityKey on a script's [Control] section, and GetOwnAddress.
#include "agent/core/identity.h"

#include <cctype>

#include "agent/log/agent_log.h"
#include "agent/methods/drive_mapping.h"
#include "agent/state/agent_settings.h"
#include "platform/faults.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"
#include "platform/wnet.h"
#include "tests/script/table_variable_source.h"
#include "tests/support/station_test.h"
#include "transport/remote.h"

namespace {

using agent::Settings;

// Writes installation and settings files to a test station, runs agent::IdentifyAgent and checks
// the names, paths and addresses it leaves in the global Settings(). The same Settings fields
// carry input and result: a test fills in what the switches would give, calls Install for the
// installation file, then Identify, and reads the fields back. Several cases in one test therefore
// need ResetSettings between them. The last three tests use the same station for SyncIdentityKey
// and GetOwnAddress, which take their file context, variables or endpoint as arguments.
class IdentityTest : public testsupport::StationTest {
 protected:
  // The share is backed by a directory under the station's root, so UNC paths in the tests reach
  // real files.
  void Configure(win::StationConfig& cfg) override {
    cfg.shares.push_back({"\\\\SRV\\USERS", m_root + "/shares/users", "", ""});
  }
  void SetUp() override {
    StationTest::SetUp();
    agent::ResetSettings();
    agent::ResetDriveMapping();
    // The installation file and the log are found through this directory when no other path is
    // given. Making it the current directory as well gives relative installation paths a fixed
    // base.
    agent::SetAgentDirectory("C:\\AGENT\\");
    WriteText("C:\\AGENT\\keep", "");
    win::SetCurrentDirectoryDos("C:\\AGENT");
  }
  void TearDown() override {
    // Drives must be disconnected while the mapping object still knows them, so this comes before
    // its reset, and both come before the station is taken down.
    agent::TheDriveMapping().DisconnectAgentDrives();
    agent::ResetDriveMapping();
    win::RevertThreadAccount();
    win::SetCurrentDirectoryDos("C:\\");
    agent::ResetSettings();
    StationTest::TearDown();
  }
  // Each key in control must end with its own CRLF, because the [Variables] header follows
  // directly; without it the header would become part of the last value.
  void Install(const std::string& control, const std::string& variables = "") {
    WriteText("C:\\AGENT\\WSAGENT.INI", "[Control]\r\n" + control + "[Variables]\r\n" + variables);
  }
  static bool Identify() { return agent::IdentifyAgent(); }
  std::string LogText() { return ReadText("C:\\AGENT\\WSAGENT.LOG"); }
};

TEST_F(IdentityTest, NamesFromSwitchesFilesAndPlatform) {
  const std::string host = win::WinSockHostName();
  ASSERT_FALSE(host.empty());
  std::string hostNetworkName;  // its letters and digits, at most seven, upper case
  for (char c : host) {
    if (std::isalnum(static_cast<unsigned char>(c)) && hostNetworkName.size() < 7)
      hostNetworkName += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  struct Row {
    int n;
    std::string user, computer;  // -N, -C
    std::string control, variables;
    bool noPlatformComputer;
    std::string userName, computerName, userNetworkName, computerNetworkName;
  };
  const std::string nbios = "TransportType=XPNBIOS.DLL\r\n";
  // Network names keep letters and digits in upper case, at most seven: j.smith-2 gives JSMITH2. A
  // user that shares the station with a computer identity gets a leading underscore, and the
  // computer takes the same name without it, even when -C names the computer (row 14). Branch and
  // DOS agents have no computer identity, and NoSplit keeps the computer name but no network name
  // for it. In row 11 the branch name is cut to 16 characters, which leaves no room for the /WS17
  // seen in row 10.
  const Row rows[] = {
      {1, "j.smith-2", "", nbios, "", false, "j.smith-2", "WS17", "_JSMITH2", "JSMITH2"},
      {2, "Al", "", nbios, "", false, "Al", "WS17", "_AL", "AL"},
      {3, "", "", nbios + "UserName=j.smith-2\r\n", "", false, "j.smith-2", "WS17", "_JSMITH2", "JSMITH2"},
      {4, "", "", nbios, "", false, "j.smith", "WS17", "_JSMITH", "JSMITH"},  // the logged-on user
      {5, "", "", "TransportType=XPTCP.DLL\r\nAgentType=branch\r\n", "", false, host, "", hostNetworkName, ""},
      {6, "ANNE", "", nbios, "", true, "ANNE", "PC/ANNE", "_ANNE", "ANNE"},
      {7, "ANNE", "", nbios, "", false, "ANNE", "WS17", "_ANNE", "ANNE"},
      {8, "ANNE", "", nbios, "UseUniqueName=1\r\n", false, "ANNE/WS17", "WS17", "_ANNE", "ANNE"},
      {9, "", "", "TransportType=XPTCPS.DLL\r\n", "", false, "", "", "", ""},
      {10, "ANNE", "", nbios + "AgentType=BRANCH\r\n", "", false, "ANNE/WS17", "", "ANNE", ""},
      {11, "Anne-Marie Dupont", "", nbios + "AgentType=BRANCH\r\n", "", false, "Anne-Marie Dupon", "", "ANNEMAR", ""},
      {12, "ANNE", "", nbios + "AgentType=DOS\r\n", "", false, "ANNE", "", "ANNE", ""},
      {13, "ANNE", "", nbios + "AgentType=NoSplit\r\n", "", false, "ANNE", "WS17", "ANNE", ""},
      {14, "ANNE", "HQ-01", nbios, "", false, "ANNE", "HQ-01", "_ANNE", "ANNE"},
      {15, "", "", nbios + "ComputerName=HQ-02\r\n", "", true, "j.smith", "HQ-02", "_JSMITH", "JSMITH"},
      {16, "", "", "TransportType=XPIPX.DLL\r\n", "", true, "j.smith", "PC/j.smith", "_JSMITH", "JSMITH"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // Identify overwrites userName and computerName, so without this reset the result of one row
    // would count as a given name in the next.
    agent::ResetSettings();
    Settings().userName = row.user;
    Settings().computerName = row.computer;
    Install(row.control, row.variables);
    // Without a platform computer name the agent builds one from PC/ and the user name, unless the
    // installation file supplies ComputerName, as in row 15.
    if (row.noPlatformComputer) win::faults::FailNext("GetComputerName", "*", win::ERROR_NOT_READY);
    ASSERT_TRUE(Identify());
    // A fault that the row did not use up would otherwise hit the next row's lookup.
    win::faults::Clear();
    EXPECT_EQ(Settings().userName, row.userName);
    EXPECT_EQ(Settings().computerName, row.computerName);
    EXPECT_EQ(Settings().userNetworkName, row.userNetworkName);
    EXPECT_EQ(Settings().computerNetworkName, row.computerNetworkName);
  }
}

// With TCP and no user name given, the substitute computer name is built from the host's address,
// where the NetBIOS and IPX rows above use the user name.
TEST_F(IdentityTest, TcpAgentWithoutAComputerNameTakesTheHostAddress) {
  const std::string address = win::WinSockHostAddress();
  if (address.empty()) GTEST_SKIP() << "the host name has no IPv4 address here";
  Install("TransportType=XPTCP.DLL\r\n");
  win::faults::FailNext("GetComputerName", "*", win::ERROR_NOT_READY);
  ASSERT_TRUE(Identify());
  EXPECT_EQ(Settings().computerName, "PC/" + address);
}

TEST_F(IdentityTest, InstallationKeysAndItsFullPath) {
  Settings().userName = "ANNE";
  // AgentType is stored in upper case, whereas BranchName keeps its spelling. The adapter number
  // arrives as an integer.
  Install("TransportType=XPNBIOS.DLL\r\nNetBIOSAdapter=3\r\nAgentType=Branch NoSplit\r\nBranchName=North\r\n"
          "AgentVersion=4.1\r\n");
  ASSERT_TRUE(Identify());
  EXPECT_EQ(Settings().installationFile, "C:\\AGENT\\WSAGENT.INI");
  EXPECT_EQ(Settings().transportType, "XPNBIOS.DLL");
  EXPECT_EQ(Settings().netbiosAdapter, 3);
  EXPECT_EQ(Settings().agentType, "BRANCH NOSPLIT");
  EXPECT_EQ(Settings().branchName, "North");
  EXPECT_EQ(Settings().agentVersion, "4.1");

  agent::ResetSettings();
  // The relative path is resolved against the current directory, C:\AGENT, and the full path is
  // written back to the setting, so a later change of directory cannot redirect it.
  Settings().installationFile = "..\\SETUP\\INSTALL.INI";
  WriteText("C:\\SETUP\\INSTALL.INI", "[Control]\r\nTransportType=XPTCP.DLL\r\n");
  ASSERT_TRUE(Identify());
  EXPECT_EQ(Settings().installationFile, "C:\\SETUP\\INSTALL.INI");
  EXPECT_EQ(Settings().transportType, "XPTCP.DLL");
}

TEST_F(IdentityTest, NoTransportTypeEndsStartUp) {
  Install("UserName=ANNE\r\n");
  EXPECT_FALSE(Identify());
  EXPECT_NE(LogText().find("WA04003"), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("Transport Error:Invalid transport type"), std::string::npos);

  // A missing installation file cannot supply a transport type either, so start-up ends in the
  // same way.
  agent::ResetSettings();
  Settings().installationFile = "C:\\AGENT\\MISSING.INI";
  EXPECT_FALSE(Identify());
}

TEST_F(IdentityTest, ReferencesInNamesAndDirectoriesAreExpanded) {
  // WINDIR is taken from this setting, so it has to be filled in before Identify runs.
  Settings().windowsDirectory = "C:\\WINDOWS";
  // The user file exists but holds no NodeName, which leaves the expanded UserName from the
  // installation file in force.
  WriteText("C:\\WINDOWS\\USERS\\WSAGENT.INI", "[Control]\r\n");
  Install("TransportType=XPNBIOS.DLL\r\nUserName=%[IPHOSTNAME]\r\nUserDir=%[WINDIR]\\USERS\r\n");
  ASSERT_TRUE(Identify());
  EXPECT_EQ(Settings().userName, win::WinSockHostName());
  EXPECT_EQ(Settings().userFile, "C:\\WINDOWS\\USERS\\WSAGENT.INI");
}

TEST_F(IdentityTest, FailedReferenceEndsStartUp) {
  struct Row {
    int n;
    std::string control;
    const char* logged;
  };
  const std::string nbios = "TransportType=XPNBIOS.DLL\r\n";
  // WA57354 reports a name that cannot be resolved, WA57353 a reference without its closing
  // bracket. The rows cover the names as well as the directories, since one bad reference in
  // either is enough to end start-up.
  const Row rows[] = {
      {1, nbios + "UserName=%[NOSUCH]\r\n", "WA57354"},
      {2, nbios + "ComputerName=%[NOSUCH\r\n", "WA57353"},
      {3, nbios + "UserDir=%[NOSUCH]\r\n", "WA57354"},
      {4, nbios + "ComputerDir=%[NOSUCH]\r\n", "WA57354"},
      {5, nbios + "ExeDir=%[NOSUCH]\r\n", "WA57354"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    agent::ResetSettings();
    // Emptying the log ties the message found below to this row; otherwise an earlier WA57354
    // would satisfy rows 3 to 5.
    WriteText("C:\\AGENT\\WSAGENT.LOG", "");
    Install(row.control);
    EXPECT_FALSE(Identify());
    EXPECT_NE(LogText().find(row.logged), std::string::npos) << LogText();
  }
}

// NodeName in a settings file replaces the logged-on user or platform computer name, and
// NetworkName replaces the derived network name. The user's still gets its underscore, while the
// computer's is now WS17NET and no longer follows the user. The user file's AgentVersion 5.0 also
// wins over 4.1 from the installation file.
TEST_F(IdentityTest, SettingsFilesOnAShareGiveTheNodeNames) {
  WriteText("\\\\SRV\\USERS\\ANNE\\WSAGENT.INI",
            "[Control]\r\nNodeName=ANNE_NODE\r\nNetworkName=ANNENET\r\nAgentVersion=5.0\r\n");
  WriteText("C:\\MACHINE\\WSAGENT.INI", "[Control]\r\nNodeName=WS17_NODE\r\nNetworkName=WS17NET\r\n");
  Install("TransportType=XPNBIOS.DLL\r\nUserDir=\\\\SRV\\USERS\\ANNE\r\nComputerDir=C:\\MACHINE\\\r\n"
          "ExeDir=C:\\PROGRAM\r\nAgentVersion=4.1\r\n");
  ASSERT_TRUE(Identify());
  // The user's directory is on a share: a drive letter was connected for it.
  EXPECT_EQ(Settings().userFile, "Z:\\ANNE\\WSAGENT.INI");
  // Reading through the stored path shows that the connected letter leads to the share's file.
  EXPECT_EQ(ReadText(Settings().userFile).substr(0, 9), "[Control]");
  // ComputerDir was given with a trailing backslash and ExeDir without one; the results hold
  // exactly one separator in both cases.
  EXPECT_EQ(Settings().machineFile, "C:\\MACHINE\\WSAGENT.INI");
  EXPECT_EQ(Settings().userName, "ANNE_NODE");
  EXPECT_EQ(Settings().nodeName, "ANNE_NODE");
  EXPECT_TRUE(agent::IdentityNodeNameFound().user);
  EXPECT_EQ(Settings().userNetworkName, "_ANNENET");
  EXPECT_EQ(Settings().agentVersion, "5.0");
  EXPECT_EQ(Settings().computerName, "WS17_NODE");
  EXPECT_TRUE(agent::IdentityNodeNameFound().computer);
  EXPECT_EQ(Settings().computerNetworkName, "WS17NET");
  EXPECT_EQ(Settings().programDirectory, "C:\\PROGRAM\\");
}

TEST_F(IdentityTest, GivenNamesAndOverwriteKeepTheSettingsFilesOut) {
  WriteText("C:\\USER\\WSAGENT.INI", "[Control]\r\nNodeName=ANNE_NODE\r\nNetworkName=ANNENET\r\n");
  WriteText("C:\\MACHINE\\WSAGENT.INI", "[Control]\r\nNodeName=WS17_NODE\r\nNetworkName=WS17NET\r\n");
  const std::string control = "TransportType=XPNBIOS.DLL\r\nUserDir=C:\\USER\r\nComputerDir=C:\\MACHINE\r\n";
  Install(control);
  // With overwrite set, the node and network names in both files are ignored, and the names fall
  // back to the user, the platform and the derivation from the user name.
  Settings().overwrite = true;
  ASSERT_TRUE(Identify());
  EXPECT_EQ(Settings().userName, "j.smith");
  EXPECT_EQ(Settings().computerName, "WS17");
  EXPECT_FALSE(agent::IdentityNodeNameFound().user);
  EXPECT_FALSE(agent::IdentityNodeNameFound().computer);
  EXPECT_EQ(Settings().computerNetworkName, "JSMITH");

  // The installation file is still in place, so its UserDir competes with the user file given here
  // and loses. ComputerDir still decides the machine file, because none was given, but its
  // NodeName does not replace the given computer name.
  agent::ResetSettings();
  Settings().userName = "ANNE";
  Settings().computerName = "HQ-01";
  Settings().userFile = "C:\\GIVEN\\WSAGENT.INI";
  ASSERT_TRUE(Identify());
  EXPECT_EQ(Settings().userName, "ANNE");
  EXPECT_EQ(Settings().computerName, "HQ-01");
  EXPECT_EQ(Settings().userFile, "C:\\GIVEN\\WSAGENT.INI");
  EXPECT_EQ(Settings().machineFile, "C:\\MACHINE\\WSAGENT.INI");
}

TEST_F(IdentityTest, BranchAgentTakesItsManagerSideAddress) {
  struct Row {
    int n;
    std::string transport, manager;
    std::string expected;
  };
  // The section named after the transport is preferred. XPTCP.DLL falls back to the XPIPX.DLL
  // section when its own is absent (row 2), but XPSPX.DLL does not (row 3), which leaves the
  // address empty.
  const Row rows[] = {
      {1, "XPTCP.DLL", "[XPTCP.DLL]\r\nClientNetworkAddress=10.0.0.9\r\n[XPIPX.DLL]\r\nClientNetworkAddress=IPX1\r\n",
       "10.0.0.9"},
      {2, "XPTCP.DLL", "[XPIPX.DLL]\r\nClientNetworkAddress=IPX1\r\n", "IPX1"},
      {3, "XPSPX.DLL", "[XPIPX.DLL]\r\nClientNetworkAddress=IPX1\r\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    agent::ResetSettings();
    WriteText("C:\\WINDOWS\\FLEETMGR.INI", row.manager);
    WriteText("C:\\BRANCH\\USER\\WSAGENT.INI", "[Control]\r\nNodeName=NORTH\r\nNetworkName=NORTHNET\r\n");
    Install("TransportType=" + row.transport + "\r\nAgentType=BRANCH\r\nUserDir=C:\\BRANCH\\USER\r\n"
            "ExeDir=C:\\PROGRAM\r\n");
    ASSERT_TRUE(Identify());
    EXPECT_EQ(Settings().managerSideAddress, row.expected);
    // A branch agent is known by its manager-side address, even an empty one, and the NodeName
    // from the file goes to nodeName alone. Its network name has no underscore.
    EXPECT_EQ(Settings().userName, row.expected);
    EXPECT_EQ(Settings().nodeName, "NORTH");
    EXPECT_EQ(Settings().userNetworkName, "NORTHNET");
    EXPECT_EQ(Settings().machineFile, "");  // a branch agent has no machine file
    // The user directory serves as program directory here, and the ExeDir key has no effect.
    EXPECT_EQ(Settings().programDirectory, "C:\\BRANCH\\USER\\");
  }
}

TEST_F(IdentityTest, SyncIdentityKeyFollowsTheVariable) {
  const std::string script = "C:\\AGENT\\RUN.INI";
  testsupport::TableVariableSource variables;
  variables.Set("NetworkAddress", "*10.0.0.17");
  variables.Set("UserNetworkName", "");
  variables.Set("Sid", "S-1-5-21-1-2-3-1001");
  struct Row {
    int n;
    std::string before, key, after;
  };
  // A key is rewritten only if it already exists in [Control] and its variable has a value. In row
  // 1 the address ending in .1 becomes the one ending in .17; in row 5 the variable is empty, so
  // _OLD stays. A value that begins with a bar is left alone (row 6), and row 2 finds the key in
  // spite of its lower case.
  const Row rows[] = {
      {1, "[Control]\r\nNetworkAddress=*10.0.0.1\r\n", "NetworkAddress", "[Control]\r\nNetworkAddress=*10.0.0.17\r\n"},
      {2, "[Control]\r\nNetworkAddress=*10.0.0.17\r\n", "networkaddress", "[Control]\r\nNetworkAddress=*10.0.0.17\r\n"},
      {3, "[Control]\r\nSid=\r\n", "Sid", "[Control]\r\nSid=S-1-5-21-1-2-3-1001\r\n"},
      {4, "[Control]\r\nOther=1\r\n", "Sid", "[Control]\r\nOther=1\r\n"},                       // no such key
      {5, "[Control]\r\nUserNetworkName=_OLD\r\n", "UserNetworkName", "[Control]\r\nUserNetworkName=_OLD\r\n"},
      {6, "[Control]\r\nSid=|marked\r\n", "Sid", "[Control]\r\nSid=|marked\r\n"},
      {7, "[Variables]\r\nSid=old\r\n", "Sid", "[Variables]\r\nSid=old\r\n"},                   // no [Control]
      {8, "[Control]\r\nNoVariable=x\r\n", "NoVariable", "[Control]\r\nNoVariable=x\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    WriteText(script, row.before);
    agent::FileOpContext ctx;
    // Having nothing to change also counts as success, so the file text is what tells the rows
    // apart.
    EXPECT_TRUE(agent::SyncIdentityKey(ctx, script, row.key, variables));
    EXPECT_EQ(ReadText(script), row.after);
  }
  agent::FileOpContext ctx;
  // A missing script is a success too, and it must not be created as a side effect.
  EXPECT_TRUE(agent::SyncIdentityKey(ctx, "C:\\AGENT\\NONE.INI", "Sid", variables));
  EXPECT_FALSE(Exists("C:\\AGENT\\NONE.INI"));
}

TEST_F(IdentityTest, OwnAddressInBatchModeComesFromTheManagersFile) {
  WriteText("C:\\WINDOWS\\FLEETMGR.INI", "[XPTCP.DLL]\r\nClientNetworkAddress=*192.168.7.7:4000\r\n");
  Settings().transportType = "XPTCP.DLL";
  Settings().batchMode = true;
  agent::FileOpContext reader;
  EXPECT_EQ(agent::GetOwnAddress(260, &reader, nullptr), "*192.168.7.7:4000");
  // The size includes a terminating null, as for a C buffer: 5 leaves room for the four characters
  // *192.
  EXPECT_EQ(agent::GetOwnAddress(5, &reader, nullptr), "*192");
  // Without a reader context even a batch run asks its listener.
  EXPECT_EQ(agent::GetOwnAddress(260, nullptr, nullptr), "");
}

TEST_F(IdentityTest, OwnAddressIsTheListenersOrItsLocalText) {
  CRemote::SetSiteKey("identity-test-site");
  // Port 0 lets the system choose a free port, so the check below can compare only the start of
  // the address.
  auto listener = std::unique_ptr<CRemote>(new CRemote("XPTCP.DLL", 6, "*127.0.0.1:0", nullptr, 0, 1, 0));
  ASSERT_EQ(listener->m_status, 0) << listener->m_reply;
  std::string address = agent::GetOwnAddress(260, nullptr, listener.get());
  EXPECT_EQ(address.rfind("*127.0.0.1:", 0), 0u) << address;
  EXPECT_EQ(agent::GetOwnAddress(4, nullptr, listener.get()), "*12");

  // An endpoint that does not listen gives its local address text.
  auto client = std::unique_ptr<CRemote>(new CRemote("XPTCP.DLL"));
  // The text is put straight into the field, which shows that GetOwnAddress reads it without any
  // connection being made.
  std::snprintf(client->m_localAddress, sizeof client->m_localAddress, "%s", "LOCAL-TEXT");
  EXPECT_EQ(agent::GetOwnAddress(260, nullptr, client.get()), "LOCAL-TEXT");
  EXPECT_EQ(agent::GetOwnAddress(6, nullptr, client.get()), "LOCAL");
  CRemote::SetSiteKey("");
}

}  // namespace
