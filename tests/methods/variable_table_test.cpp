// VariableTable on a test station: names and references, buffers, the settings-file sections,
// the built-ins with rules of their own, setting (protected names, "~", "*", file searches) and
// the two expanders.
#include "agent/methods/variable_table.h"

#include <fstream>

#include "agent/methods/builtin_variables.h"
#include "agent/log/agent_log.h"
#include "agent/state/agent_settings.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "tests/support/station_test.h"

namespace {

using agent::Settings;

// The settings are process-wide state that the table reads, so each test starts from a reset set.
// The settings file and the machine file are the same path, while the user file is named but not
// created.
class VariableTableTest : public testsupport::StationTest {
 protected:
  // D: is a fixed drive and E: a CD-ROM, so that file searches have one extra drive to look at and
  // one to leave out.
  void Configure(win::StationConfig& cfg) override {
    cfg.drives['D'] = {'D', win::DriveType::Fixed, m_root + "/ddrive", "DATA"};
    cfg.drives['E'] = {'E', win::DriveType::CdRom, m_root + "/edrive", "CD"};
  }
  // The reset has to come before the assignments, which it would otherwise wipe out. The directory
  // of userFile does not exist until a test writes there.
  void SetUp() override {
    StationTest::SetUp();
    agent::ResetSettings();
    Settings().settingsFile = kFile;
    Settings().windowsDirectory = "C:\\WINDOWS";
    Settings().systemDirectory = "C:\\WINDOWS\\SYSTEM32";
    Settings().userFile = "C:\\USERS\\JS\\WSAGENT.INI";
    Settings().machineFile = "C:\\AGENT\\WSAGENT.INI";
    Settings().networkName = "WS17";
    agent::SetAgentDirectory("C:\\AGENT\\");
    WriteText(kFile, "[Control]\r\nInstallDir=C:\\INST\r\n[Variables]\r\nLogLevel=1\r\n");
  }
  void TearDown() override {
    agent::ResetSettings();
    StationTest::TearDown();
  }
  // Starts from "junk" so that a call which succeeds without setting the value is noticed. Results
  // below 1 come back as "<r>", which keeps a failure with 0 apart from a variable whose value is
  // "0".
  std::string Get(const std::string& name, size_t size = 260, int* result = nullptr) {
    std::string value = "junk";
    const int r = m_table.GetVariable(name, &value, size);
    if (result != nullptr) *result = r;
    return r < 1 ? "<" + std::to_string(r) + ">" : value;
  }
  std::string Profile(const char* section, const char* key, const std::string& file = kFile) {
    std::string value;
    win::GetPrivateProfileString(section, key, "<none>", &value, 260, file.c_str());
    return value;
  }

  static constexpr const char* kFile = "C:\\AGENT\\WSAGENT.INI";
  agent::VariableTable m_table;
};

TEST_F(VariableTableTest, NamesReferencesAndBuffers) {
  Settings().userName = "j.smith";
  WriteText(kFile,
            "[Variables]\r\nEMPTY=\r\nLONG=abcdefghij\r\nEQ==hidden\r\n"
            "[Software]\r\nEQ=C:\\TOOLS,EQ.EXE\r\nAPP=C:\\TOOLS,APP.EXE\r\nBAD=C:\\TOOLS\r\n");
  // A good result is the length of the returned text plus one: "C:\\WINDOWS" has 10 characters and
  // gives 11. The size counts the terminator too, so size 5 cuts "abcdefghij" to "abcd" and
  // answers 5. A present but empty variable therefore gives 1, an unknown one 0, and a malformed
  // reference or a size of 0 gives -1.
  struct Row {
    int n;
    const char* name;
    size_t size;
    const char* value;  // "<r>" for a result below 1
    int result;
  } rows[] = {
      {1, "%[WINDIR]", 260, "C:\\WINDOWS", 11},
      {2, "windir", 260, "C:\\WINDOWS", 11},
      {3, "%[WINDIR", 260, "<-1>", -1},
      {4, "%[username]", 260, "j.smith", 8},
      {5, "LONG", 1, "", 1},
      {6, "LONG", 5, "abcd", 5},
      {7, "EMPTY", 260, "", 1},
      {8, "EQ", 260, "C:\\TOOLS", 9},  // "=..." is absent: [Software] answers
      {9, "%[app]", 260, "C:\\TOOLS", 9},
      {10, "BAD", 260, "<-1>", -1},
      {11, "NOSUCH", 260, "<0>", 0},
      {12, "INSTALLSOURCE", 260, "", 1},
      {13, "LONG", 0, "<-1>", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    int result = 0;
    EXPECT_EQ(Get(row.name, row.size, &result), row.value);
    EXPECT_EQ(result, row.result);
  }
  const std::string empty;
  std::string value;
  // The fourth argument names a source. An empty name is refused even for a built-in, unlike an
  // unreachable one, which WINDIR does not care about.
  EXPECT_EQ(m_table.GetVariable("WINDIR", &value, 260, &empty), -1);
}

TEST_F(VariableTableTest, BuiltInsWithRulesOfTheirOwn) {
  // WINSYSDIR is this path without its final "32", and WINSYSDIR32 is the path as it stands.
  Settings().systemDirectory = "C:\\WINNT\\system32";
  Settings().scriptDirectory = "C:\\";
  // Shown in base 36 with lower-case digits: 1331 = 1 * 1296 + 0 * 36 + 35 gives "10z", and the
  // seed 10 below gives "a".
  Settings().transportPassword = 36 * 36 + 35;
  Settings().sealSeed = 10;
  Settings().nodeName = "WS17_J";
  // No undos allowed reads as DISABLEUNDO = "1".
  Settings().maxNumberOfUndos = 0;
  win::SetEnvironmentVariable("COMSPEC", std::string("C:\\COMMAND.COM"));
  struct Row {
    int n;
    const char* name;
    const char* value;
  } rows[] = {
      {1, "WINSYSDIR", "C:\\WINNT\\system"},
      {2, "WINSYSDIR32", "C:\\WINNT\\system32"},
      {3, "BOOTDIR", "C:\\"},
      {4, "SCRIPTDIR", "C:\\"},
      {5, "PASSWORD", "10z"},
      {6, "SCRIPTPASSWORD", "a"},
      {7, "VANTORIXNAME", "WS17_J"},
      {8, "WINTYPE", "WINNT40"},
      {9, "SYSTEMPOLICYTYPE", ""},
      {10, "DISABLEUNDO", "1"},
      {11, "USERTEMPDIR", "C:\\USERS\\JS\\TEMP"},
      {12, "COMPUTERDIR", "C:\\AGENT\\"},
      {13, "DIALUP", "0"},
      {14, "INSTALLDIR", "C:\\INST"},
      {15, "BRANCHTRANSPORTTYPES", "<-1>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(Get(row.name), row.value);
  }
  // A path without a backslash after the colon still has to give the root with one.
  win::SetEnvironmentVariable("COMSPEC", std::string("C:COMMAND.COM"));
  EXPECT_EQ(Get("BOOTDIR"), "C:\\");
}

TEST_F(VariableTableTest, AccountValuesOfTheStation) {
  std::string account;
  // The expected paths are built from this name, so the test stops here if it cannot be read.
  ASSERT_TRUE(win::GetUserName(&account));
  const std::string profile = "C:\\WINDOWS\\Profiles\\" + account;
  EXPECT_EQ(Get("SID"), win::AccountSid(account));  // the ProfileList entry whose Sid is the token's
  EXPECT_EQ(Get("DESKTOP"), profile + "\\Desktop");
  EXPECT_EQ(Get("STARTUP"), profile + "\\Start Menu\\Programs\\Startup");
  EXPECT_EQ(agent::SettleUserProfileDir(), profile);
  EXPECT_EQ(Get("WINUSERNAME"), account);
}

// Runs the same fixture on a Win95 station. Configure calls the parent's version first, so the
// extra drives stay.
class Win95VariableTableTest : public VariableTableTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    VariableTableTest::Configure(cfg);
    cfg.family = win::Family::Win95;
  }
  // Creates the key or opens the one already there, so it can be called again to switch profiles
  // on and off. The ASSERT leaves only this helper, not the test that called it.
  static void SetUserProfiles(win::DWORD on) {
    win::HKEY logon = nullptr;
    ASSERT_EQ(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, "Network\\Logon", &logon), win::ERROR_SUCCESS);
    EXPECT_EQ(win::RegSetDword(logon, "UserProfiles", on), win::ERROR_SUCCESS);
    win::RegCloseKey(logon);
  }
};

// Walks through the conditions one at a time: the user's own key counts only while UserProfiles is
// 1, and otherwise the answer is the Windows directory. Each call must read the registry afresh,
// since the answer changes between calls.
TEST_F(Win95VariableTableTest, ProfileDirComesFromTheUsersOwnProfileListKey) {
  std::string user;
  ASSERT_TRUE(win::GetUserName(&user));
  const std::string list = "Software\\Microsoft\\Windows\\CurrentVersion\\ProfileList";
  win::HKEY key = nullptr;
  // A value on the list itself belongs to no user and must not be read.
  ASSERT_EQ(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, list, &key), win::ERROR_SUCCESS);
  // EXPECT rather than ASSERT, so that a failure still reaches the call that closes the key.
  EXPECT_EQ(win::RegSetString(key, "ProfileImagePath", "C:\\WINDOWS\\Profiles"), win::ERROR_SUCCESS);
  win::RegCloseKey(key);

  EXPECT_EQ(agent::SettleUserProfileDir(), "C:\\WINDOWS");  // profiles off
  SetUserProfiles(1);
  EXPECT_EQ(agent::SettleUserProfileDir(), "C:\\WINDOWS");  // no key for this user
  ASSERT_EQ(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, list + "\\" + user, &key), win::ERROR_SUCCESS);
  EXPECT_EQ(win::RegSetString(key, "ProfileImagePath", "C:\\WINDOWS\\Profiles\\" + user), win::ERROR_SUCCESS);
  win::RegCloseKey(key);
  EXPECT_EQ(agent::SettleUserProfileDir(), "C:\\WINDOWS\\Profiles\\" + user);
  // The user's key still exists here, so this shows that the switch outranks it.
  SetUserProfiles(0);
  EXPECT_EQ(agent::SettleUserProfileDir(), "C:\\WINDOWS");
}

// The agent's own transport goes in front of the list unless the list already holds it, in which
// case the list's order stays (row 2). XPTCP.DLL and XPFTP.DLL exclude each other and the own one
// wins: row 1 drops XPFTP.DLL, row 4 drops XPTCP.DLL, and row 3 keeps XPFTP.DLL because neither is
// the own one. With overwrite set the list is ignored.
TEST_F(VariableTableTest, BranchTransportTypesInInstallMode) {
  Settings().agentType = "BRANCH";
  // Both this and the agent type are set for the rows; under the fixture's plain settings the same
  // name answers -1.
  Settings().installMode = true;
  struct Row {
    int n;
    const char* own;
    const char* list;
    bool overwrite;
    const char* value;
  } rows[] = {
      {1, "XPTCP.DLL", "XPNBIOS.DLL XPFTP.DLL XPIPX.DLL", false, "XPTCP.DLL XPNBIOS.DLL XPIPX.DLL"},
      {2, "XPTCP.DLL", "XPNBIOS.DLL XPTCP.DLL", false, "XPNBIOS.DLL XPTCP.DLL"},
      {3, "XPIPX.DLL", "XPNBIOS.DLL XPFTP.DLL", false, "XPIPX.DLL XPNBIOS.DLL XPFTP.DLL"},
      {4, "XPFTP.DLL", "XPTCP.DLL XPNWARE.DLL", false, "XPFTP.DLL XPNWARE.DLL"},
      {5, "XPTCP.DLL", "XPNBIOS.DLL", true, "XPTCP.DLL"},
      {6, "XPTCP.DLL", "", false, "XPTCP.DLL"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    Settings().transportType = row.own;
    Settings().overwrite = row.overwrite;
    // The list is read from a file in the user file's directory. It is rewritten for each row, so
    // no row sees the list before it.
    WriteText("C:\\USERS\\JS\\FLEETCOM.INI", std::string("[Network]\r\nTransportType=") + row.list + "\r\n");
    EXPECT_EQ(Get("BRANCHTRANSPORTTYPES"), row.value);
  }
}

// 2 marks per-user names, 3 the others, including a name that is not defined anywhere here, and 0
// a reference without its closing bracket. Bare and bracketed names are treated alike.
TEST_F(VariableTableTest, FlagsOfPerUserNamesAndInvalidReferences) {
  struct Row {
    int n;
    const char* name;
    uint32_t flags;
  } rows[] = {{1, "WINDIR", 2}, {2, "%[desktop]", 2}, {3, "WINSYSDIR", 3}, {4, "APP", 3}, {5, "%[USERDIR", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(m_table.GetVariableFlags(row.name), row.flags);
  }
}

// A protected name is refused with 0 and a malformed one with -1. Neither may touch the file or
// cause a reread.
TEST_F(VariableTableTest, SetWritesTheSettingsFilesAndRefusesProtectedNames) {
  int rereads = 0;
  agent::VariableHooks hooks;
  hooks.rereadSettings = [&] { ++rereads; };
  agent::VariableTable table(hooks);
  EXPECT_EQ(table.SetVariable("WINDIR", "D:\\X", 0), 0);
  EXPECT_EQ(table.SetVariable("%[NODENAME]", "X", 0), 0);
  EXPECT_EQ(table.SetVariable("%[APP", "X", 0), -1);
  // These are empty once the brackets and the "~" and "*" prefixes are taken off, and writing one
  // would leave a line without a key.
  for (const char* empty : {"", "~", "*", "~*", "%[]", "%[~*]"}) {
    SCOPED_TRACE(empty);
    EXPECT_EQ(table.SetVariable(empty, "x", 0), -1);
  }
  EXPECT_EQ(ReadText(kFile).find("\n=x"), std::string::npos);  // no keyless line
  EXPECT_EQ(Profile("Variables", "WINDIR"), "<none>");
  EXPECT_EQ(rereads, 0);

  EXPECT_EQ(table.SetVariable("~Colour", "blue", 0), 1);
  EXPECT_EQ(Profile("Variables", "Colour"), "blue");
  // "*" means both the user file and the machine file, so failing to write one of them fails the
  // whole set.
  EXPECT_EQ(table.SetVariable("*Shared", "both", 0), 0);  // the user's directory is missing
  // Creates the missing directory, which lets the next set succeed, and gives this file an
  // InstallDir that differs from the machine file's for the POLICYDIR checks below.
  WriteText(Settings().userFile, "[Control]\r\nInstallDir=U:\\POLICY\r\n");
  EXPECT_EQ(table.SetVariable("%[*Shared]", "both", 0), 1);
  EXPECT_EQ(Profile("Variables", "Shared", Settings().userFile), "both");
  EXPECT_EQ(Profile("Variables", "Shared", Settings().machineFile), "both");
  EXPECT_EQ(table.SetVariable("POLICYDIR", "", 0), 1);  // empty: the settings file's InstallDir
  EXPECT_EQ(Profile("Variables", "POLICYDIR"), "C:\\INST");
  EXPECT_EQ(table.SetVariable("*PolicyDir", "", 0), 1);  // each file's own InstallDir
  EXPECT_EQ(Profile("Variables", "PolicyDir", Settings().userFile), "U:\\POLICY");
  EXPECT_EQ(Profile("Variables", "PolicyDir", Settings().machineFile), "C:\\INST");
  // Succeeds without writing anything, as the next check shows.
  EXPECT_EQ(table.SetVariable("ReportOnly", "x", agent::kSetReportOnly), 1);
  EXPECT_EQ(Profile("Variables", "ReportOnly"), "<none>");
  // Five of the six sets since the count was checked as 0 answered 1, and the count agrees with
  // them.
  EXPECT_EQ(rereads, 5);
}

// A failed write answers 0, like a protected name; -1 is kept for names that are malformed.
TEST_F(VariableTableTest, SetFailsWhenTheFileCannotBeWritten) {
  Settings().settingsFile = "C:\\NO\\SUCH\\DIR\\WSAGENT.INI";
  EXPECT_EQ(m_table.SetVariable("Colour", "blue", 0), 0);
}

TEST_F(VariableTableTest, ReportThatCannotBeSentFailsTheSet) {
  bool stopping = false;
  agent::VariableHooks hooks;
  hooks.stopRequested = [&] { return stopping; };
  agent::VariableTable table(hooks);
  Settings().remoteSource = "\\\\MGR\\SCRIPTS\\WS17.INI";
  // "," NAME "," VALUE longer than 245 characters: written, but not reported.
  EXPECT_EQ(table.SetVariable("Long", std::string(240, 'v'), 0), 0);
  EXPECT_EQ(Profile("Variables", "Long"), std::string(240, 'v'));
  // From here even a short report cannot be sent, while "~" leaves the report out and so still
  // succeeds.
  stopping = true;
  EXPECT_EQ(table.SetVariable("Short", "v", 0), 0);
  EXPECT_EQ(table.SetVariable("~Short", "v", 0), 1);  // nothing to report
}

// The answer is -1 and not 0, so that a caller can tell a source it could not read from a variable
// that does not exist.
TEST_F(VariableTableTest, SourceThatCannotBeReachedIsInvalidForFreeNames) {
  const std::string unreachable = "\\\\NOSERVER\\NOSHARE\\WSAGENT.INI";
  std::string value;
  EXPECT_EQ(m_table.GetVariable("APP", &value, 260, &unreachable), -1);
  EXPECT_EQ(m_table.GetVariable("INSTALLDIR", &value, 260, &unreachable), -1);
  EXPECT_EQ(m_table.GetVariable("WINDIR", &value, 260, &unreachable), 11);  // built-ins need no source
  // InstallDir refers to itself, so expanding it would never end; the directory from the settings
  // answers instead.
  WriteText(kFile, "[Control]\r\nInstallDir=%[installdir]\r\n");
  Settings().installDirectory = "\\\\WS17\\\\C:\\AGENT";
  EXPECT_EQ(Get("INSTALLDIR"), "\\\\WS17\\\\C:\\AGENT");
  EXPECT_EQ(Get("INSTALLNAME"), "<-1>");
}

// The text "1" reaches the hook as true and "0" as false, whatever the case of the name. The value
// is stored as well, and the second set replaces the first although its name is spelled
// differently.
TEST_F(VariableTableTest, ImpersonateIsHandedOnAndStored) {
  std::vector<bool> calls;
  agent::VariableHooks hooks;
  hooks.impersonate = [&](bool start) { calls.push_back(start); };
  agent::VariableTable table(hooks);
  EXPECT_EQ(table.SetVariable("IMPERSONATE", "1", 0), 1);
  EXPECT_EQ(table.SetVariable("impersonate", "0", 0), 1);
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(Profile("Variables", "IMPERSONATE"), "0");
}

// The name is trimmed and gets ".EXE", then is compared without regard to case. The copy below
// .HIDDEN is passed over and EDIT comes before ZZZ, so D:\\APPS\\EDIT wins, recorded with the
// file's spelling on disk.
TEST_F(VariableTableTest, FindFileSearchesTheFixedDrivesInOrder) {
  WriteText("D:\\APPS\\.HIDDEN\\notepad.exe", "x");
  WriteText("D:\\APPS\\EDIT\\Notepad.EXE", "x");
  WriteText("D:\\ZZZ\\notepad.exe", "x");
  WriteText("E:\\notepad.exe", "x");  // not a fixed drive
  // APP starts as a plain variable and must move to [Software], because a leftover in [Variables]
  // would answer first. KEEP and GONE show that one search also checks the entries already there:
  // KEEP's file exists, GONE's does not.
  WriteText(kFile, "[Variables]\r\nAPP=old\r\n[Software]\r\nKEEP=C:\\WINDOWS,WIN.INI\r\nGONE=C:\\WINDOWS,NONE.EXE\r\n");
  WriteText("C:\\WINDOWS\\WIN.INI", "");
  EXPECT_EQ(m_table.SetVariable("APP", "FindFile$ (notepad )", 0), 1);
  // The mark outlives the call that made the search and is dropped by the next plain set, as the
  // end of this test shows.
  EXPECT_TRUE(agent::SoftwareSearchBusy());
  EXPECT_EQ(Profile("Software", "APP"), "D:\\APPS\\EDIT,Notepad.EXE");
  EXPECT_EQ(Profile("Variables", "APP"), "<none>");
  EXPECT_EQ(Profile("Software", "KEEP"), "C:\\WINDOWS,WIN.INI");
  EXPECT_EQ(Profile("Software", "GONE"), "<none>");  // found nowhere: an empty variable
  EXPECT_EQ(Profile("Variables", "GONE"), "");
  // Reading the variable gives only the directory, the part of the entry before the comma.
  EXPECT_EQ(Get("APP"), "D:\\APPS\\EDIT");

  // Finding nothing is not a failure: the set answers 1 and leaves an empty variable in place of a
  // [Software] entry.
  EXPECT_EQ(m_table.SetVariable("TOOL", "findfile$(NOWHERE)", 0), 1);
  EXPECT_EQ(Profile("Software", "TOOL"), "<none>");
  EXPECT_EQ(Profile("Variables", "TOOL"), "");
  EXPECT_EQ(m_table.SetVariable("Plain", "1", 0), 1);
  EXPECT_FALSE(agent::SoftwareSearchBusy());
}

TEST_F(VariableTableTest, FindFileWritesTheEntryBeforeTheSearch) {
  std::string seen;
  agent::VariableHooks hooks;
  hooks.updateRemoteSource = [&](const std::string& section, const std::string& name, const std::string& entry) {
    // Keeps what the hook was given, so the test can check that the complete entry, directory and
    // file name, is handed over even though the update is then refused.
    seen = section + ":" + name + "=" + entry;
    return false;  // the master copy cannot be updated: the search fails
  };
  agent::VariableTable table(hooks);
  Settings().remoteSource = "\\\\MGR\\SCRIPTS\\WS17.INI";
  WriteText("D:\\BIN\\notepad.EXE", "x");
  EXPECT_EQ(table.SetVariable("App", "FindFile$ (notepad )", 0), 0);
  EXPECT_EQ(seen, "Software:App=D:\\BIN,notepad.EXE");
  EXPECT_FALSE(agent::SoftwareSearchBusy());
  // The hook would still answer false, so the 1 shows that its answer plays no part here.
  EXPECT_EQ(table.SetVariable("~App", "FindFile$(notepad)", 0), 1);  // "~": the master copy is left alone
}

// A value's trailing backslash is dropped when the text goes on with one (row 1) and kept
// otherwise (row 2). Values may hold references of their own (row 3), but one that leads back to
// itself is refused instead of expanded forever (row 7). A failure empties the text, so a
// half-expanded path cannot be used by mistake.
TEST_F(VariableTableTest, ExpandSettingTextInPlace) {
  Settings().windowsDirectory = "C:\\WINDOWS\\";
  Settings().userName = "j.smith";
  Settings().userNetworkName = "%[USERNAME]-2";
  Settings().computerName = "%[COMPUTERNAME]";  // its own reference
  agent::VariableHooks hooks;
  // Fixed answers keep row 4 independent of the machine the test runs on.
  hooks.hostName = [] { return std::string("ws17.example"); };
  hooks.hostAddress = [] { return std::string("10.0.0.7"); };
  struct Row {
    int n;
    const char* text;
    const char* result;
    bool ok;
  } rows[] = {
      {1, "%[WINDIR]\\SYSTEM", "C:\\WINDOWS\\SYSTEM", true},
      {2, "%[windir]", "C:\\WINDOWS\\", true},
      {3, "\\\\SRV\\%[USERNETWORKNAME]", "\\\\SRV\\j.smith-2", true},
      {4, "%[IPHOSTNAME]/%[IPADDRESS]", "ws17.example/10.0.0.7", true},
      {5, "%[NOSUCH]", "", false},
      {6, "%[WINDIR", "", false},
      {7, "%[COMPUTERNAME]", "", false},
      {8, "plain", "plain", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string text = row.text;
    EXPECT_EQ(agent::ExpandSettingText(&text, hooks), row.ok);
    EXPECT_EQ(text, row.result);
  }
  // The log holds the messages of all the rows. An unknown name is called undefined, while a
  // missing bracket and a self-reference are called invalid.
  std::string log = ReadText("C:\\AGENT\\WSAGENT.LOG");
  EXPECT_NE(log.find("Variable ( %[NOSUCH] ) is undefined"), std::string::npos) << log;
  EXPECT_NE(log.find("Variable ( %[WINDIR ) is invalid"), std::string::npos) << log;
  EXPECT_NE(log.find("Variable ( %[COMPUTERNAME] ) is invalid"), std::string::npos) << log;
}

// One name of 200 characters used twice asks for 400. The text is refused and emptied, not cut to
// fit, since a shortened path could name something else.
TEST_F(VariableTableTest, ExpandSettingTextRefusesWhatDoesNotFit) {
  Settings().userName = std::string(200, 'u');
  std::string text = "%[USERNAME]%[USERNAME]";
  EXPECT_FALSE(agent::ExpandSettingText(&text));
  EXPECT_EQ(text, "");
}

// The backslash argument is the separator that must not be doubled: TEMP ends in one, so row 1
// gives a single backslash before X.TMP, and MAPTOLETTER$ does the same in row 5. CHR$(92) is a
// character asked for by number and is added as it is, which leaves two in row 6.
TEST_F(VariableTableTest, TextFunctions) {
  win::SetEnvironmentVariable("TEMP", std::string("C:\\TEMP\\"));
  // Removes the variable, so the failing case below does not depend on the environment the test
  // was started in.
  win::SetEnvironmentVariable("DWUNSET", std::nullopt);
  struct Row {
    int n;
    const char* text;
    const char* out;
  } rows[] = {
      {1, "DOSENV$(TEMP)\\X.TMP", "C:\\TEMP\\X.TMP"},
      {2, "dosenv$(temp)", "C:\\TEMP\\"},
      {3, "A=CHR$(65)CHR$(66)", "A=AB"},
      {4, "CHR$(65", "65"},  // no ")": the name is dropped
      {5, "MAPTOLETTER$(C:\\WINDOWS\\)\\WIN.INI", "C:\\WINDOWS\\WIN.INI"},
      {6, "DOSENV$(TEMP)CHR$(92)", "C:\\TEMP\\\\"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string out, message;
    EXPECT_TRUE(agent::ExpandTextFunctions(row.text, &out, '\\', &message, "WS17"));
    EXPECT_EQ(out, row.out);
  }
  std::string out, message;
  // A missing environment variable fails the whole text and is named in the message, where a
  // present one would simply be replaced.
  EXPECT_FALSE(agent::ExpandTextFunctions("x DOSENV$(DWUNSET) y", &out, '\\', &message, "WS17"));
  EXPECT_EQ(message, "Dos Variable 'DWUNSET' is undefined");
}

}  // namespace
