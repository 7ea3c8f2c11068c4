// The agent with its editor modules installed in a fresh station, fleetmgr on the LAN emulation:
// method lines of WSAGENT.OEX go through the plug-in path end to end. The test editor's
// exceptions give warning, cancel and stop; a target in a locked directory is refused; a line
// whose command type is 0 goes to WSAGENT.UTP; a missing module, one without the export and one
// that throws inside are reported and the agent goes on; a variable set through the agent's
// client reaches the settings file and the manager; the branch lines reach fleetmgr; and the
// shipped editors change the station with their undo lines in WSAGENT.UND.
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "platform/profile.h"
#include "platform/registry.h"
#include "tests/e2e/agent_installation.h"
#include "tests/e2e/manager_process.h"
#include "tests/support/process_reaper.h"

namespace e2e {
namespace {

using testsupport::WaitUntil;

const char kAgent[] = "C:\\DESKWARD\\DESKWD32.EXE";
const char kLog[] = "C:\\DESKWARD\\WSAGENT.LOG";
const char kPending[] = "C:\\DESKWARD\\WSAGENT.OEX";
const char kUserLines[] = "C:\\DESKWARD\\WSAGENT.UTP";
const char kEditorCalls[] = "C:\\TESTEDIT.LOG";
constexpr int kWaitMs = 30000;

std::string Line(const std::string& editor, const std::string& method, const std::string& data) {
  return "OLE_OA1, " + editor + ", " + method + ", 1.00.00, , " + std::to_string(data.size()) + ", -" + data;
}

class EditorsE2eTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    Install("deskward", kAgent);
    Install("bin/SYSCFG32.DLL", "C:\\DESKWARD\\SYSCFG32.DLL");
    Install("bin/PKGRUN32.DLL", "C:\\DESKWARD\\PKGRUN32.DLL");
    Install("testmodules/editors/TESTEDIT.DLL", "C:\\EDITORS\\TESTEDIT.DLL");
    Install("testmodules/editors/NOFACT.DLL", "C:\\EDITORS\\NOFACT.DLL");
    ImportRegistry(std::string(DESKWARD_SOURCE_DIR) + "/editors/EDITORS.REG");
    const std::string tests = m_dir + "/TESTS.REG";
    WriteHostFile(tests, "REGEDIT4\r\n" + Registration("TestEditor", "1", "C:\\EDITORS\\TESTEDIT.DLL") +
                             Registration("NoFactory", "2", "C:\\EDITORS\\NOFACT.DLL") +
                             Registration("Missing", "3", "C:\\EDITORS\\MISSING.DLL"));
    ImportRegistry(tests);
    for (const auto& [path, bytes] : AgentInstallationFiles({})) WriteText(path, bytes);
  }
  void TearDown() override {
    m_reaper.KillAll();
    ManagerTest::TearDown();
  }

  void Install(const std::string& built, const std::string& dos) {
    ProgramRun r = RunProgram(m_dir, {"station", "install-program", testsupport::BinaryDir() + "/" + built, dos});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void ImportRegistry(const std::string& hostFile) {
    ProgramRun r = RunProgram(m_dir, {"station", "regedit", "import", hostFile});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  static std::string Registration(const std::string& editor, const std::string& n, const std::string& module) {
    const std::string clsid = n == "1" ? "{7E57ED17-0000-4000-8000-000000000001}" : "{7E57ED17-0000-4000-8000-00000000020" + n + "}";
    std::string escaped;
    for (char c : module) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "[HKEY_CLASSES_ROOT\\" + editor + ".NAS_Batch\\CLSID]\r\n@=\"" + clsid + "\"\r\n[HKEY_CLASSES_ROOT\\CLSID\\" +
           clsid + "\\InprocServer32]\r\n@=\"" + escaped + "\"\r\n";
  }

  std::string SealedLines(const std::vector<std::string>& lines) {
    std::string plain;
    for (const std::string& line : lines) plain += line + "\n";
    const std::string in = m_dir + "/plain.txt";
    WriteHostFile(in, plain);
    const ProgramRun run = Fleetmgr({"seal", "--root", m_managerRoot, "--site", m_siteFile, "--in", in, "--out", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
  }
  ProgramRun Event(int event) {
    return Fleetmgr({"event", "--root", m_managerRoot, "--site", m_siteFile, "--transport", "XPNBIOS.DLL", "--to",
                     "_WS17", "--event", std::to_string(event)});
  }
  std::vector<std::string> Calls(const std::string& method) {
    return StatusAndArguments(Fleetmgr({"status", "--root", m_managerRoot, "--method", method}).out);
  }
  // The agent in the foreground, listening, with the pending lines worked off once (event 59).
  void RunPendingLines(const std::vector<std::string>& lines) {
    WriteText(kPending, SealedLines(lines));
    StartManager({"--transport", "XPNBIOS.DLL"});
    testsupport::StartProgram({Host(kAgent), "-D"}, {m_dir + "/agent", {}, {}, false});
    ASSERT_TRUE(WaitUntil([&] { return Event(41).exitCode == 0; }, kWaitMs));
    ASSERT_EQ(Event(59).exitCode, 0);
    // The password acknowledgement is queued after the pending lines: then they have run.
    ASSERT_TRUE(WaitUntil([&] { return Calls("ChangedPassword").size() == 1; }, kWaitMs)) << ReadText(kLog);
  }
  bool Logged(const std::string& text) { return ReadText(kLog).find(text) != std::string::npos; }
  // Inserts a distribution into the master copy at the manager (sealed there).
  void Insert(const std::string& id, const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    const std::string linesFile = ManagerFile("C:\\SCRIPTS\\NEW" + id + ".TXT");
    WriteHostFile(linesFile, text);
    ProgramRun r = Fleetmgr({"insert", "--root", m_managerRoot, "--site", m_siteFile, "--script",
                             ManagerFile("C:\\SCRIPTS\\WS17.INI"), "--lines", linesFile, "--id", id, "--name", name});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }

  testsupport::ProcessReaper m_reaper;
};

TEST_F(EditorsE2eTest, EditorLinesGiveTheirResultsAndTheAgentGoesOn) {
  const std::string toUser = Line("TestEditor", "UserSide", "C:\\APP\\SETUP.EXE");
  RunPendingLines({
      Line("Missing", "Note", "a"),
      Line("NoFactory", "Note", "b"),
      Line("TestEditor", "Crash", ""),
      Line("TestEditor", "Raise", "-5, Disk almost full"),
      Line("TestEditor", "Raise", "-2, The user said no"),
      Line("TestEditor", "Targets", "C:\\APP\\A.DLL, C:\\PRIVATE\\B.DLL"),
      toUser,
      Line("TestEditor", "SetVar", "Colour, blue"),
      Line("Vantorix", "Undo", "C:\\DESKWARD\\TREE.INI, NoOnly, 17, Setup, C:\\DESKWARD\\TREE.INI, Workstation, 1"),
      Line("Vantorix", "Reset", "C:\\DESKWARD\\TREE.INI"),
      Line("TestEditor", "Raise", "-3, Restart first"),
      Line("TestEditor", "Note", "never"),
  });
  const std::string log = ReadText(kLog);
  EXPECT_TRUE(Logged("WA03013X->Unable to initialize the 'Missing' editor.")) << log;
  EXPECT_TRUE(Logged("(errno=8007007e)")) << log;
  EXPECT_TRUE(Logged("WA03013X->Unable to initialize the 'NoFactory' editor.")) << log;
  EXPECT_TRUE(Logged("(errno=800401f9)")) << log;
  EXPECT_TRUE(Logged("WA02026X->Internal error in the editor: crashed on purpose")) << log;
  EXPECT_TRUE(Logged("WA02023W->Method returned a warning: TestEditor, Raise, Data--5, Disk almost full")) << log;
  EXPECT_TRUE(Logged("WA02026W->The user said no")) << log;
  EXPECT_TRUE(Logged("WA57348X->Security violation")) << log;
  EXPECT_TRUE(Logged("WA02026W->Restart first")) << log;
  const std::string calls = ReadText(kEditorCalls);
  EXPECT_EQ(calls.find("Targets|"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("UserSide|"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("Note|never"), std::string::npos) << calls;
  // The user context got the line the editor gave it and the variable's new value.
  EXPECT_EQ(ReadText(kUserLines),
            toUser + "\r\nOLE_OA1, SystemEditor, SetVariable, 1.00.00, , 12, -Colour, blue\r\n");
  std::string colour;
  win::GetPrivateProfileString("Variables", "Colour", "", &colour, 260, "C:\\DESKWARD\\WSAGENT.INI");
  EXPECT_EQ(colour, "blue");
  EXPECT_EQ(Calls("SetKeyName"), std::vector<std::string>{"0\tWS17,Colour,blue"});
  EXPECT_EQ(Calls("Undo"),
            std::vector<std::string>{"0\tC:\\\\DESKWARD\\\\TREE.INI, NoOnly, 17, Setup, C:\\\\DESKWARD\\\\TREE.INI, Workstation, 1"});
  EXPECT_EQ(Calls("Reset"), std::vector<std::string>{"0\tC:\\\\DESKWARD\\\\TREE.INI"});
  // The stop kept its line and the one after it for the next run.
  const std::string pending = ReadText(kPending);
  EXPECT_NE(pending.find("Raise, 1.00.00, , 17, --3, Restart first"), std::string::npos) << pending;
  EXPECT_NE(pending.find("Note, 1.00.00, , 5, -never"), std::string::npos) << pending;
}

TEST_F(EditorsE2eTest, TheShippedEditorsChangeTheStationAndTheUndoFileHoldsTheirUndoLines) {
  WriteText("C:\\APP\\APP.INI", "[Main]\r\nColour=red\r\n");
  WriteText("C:\\SETUP\\APP.REG", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ACME]\r\n\"Imported\"=\"yes\"\r\n");
  RunPendingLines({
      Line("SystemEditor", "SetIniValue", "C:\\APP\\APP.INI, Main, Colour, blue"),
      Line("SystemEditor", "SetRegValue", "HKLM\\SOFTWARE\\ACME, Version, REG_SZ, 2.0"),
      Line("SystemEditor", "ImportRegFile", "C:\\SETUP\\APP.REG"),
      Line("SystemEditor", "SetVariable", "Shape, round"),
  });
  EXPECT_EQ(ReadText(kLog).find("WA02024X"), std::string::npos) << ReadText(kLog);
  EXPECT_EQ(ReadText("C:\\APP\\APP.INI"), "[Main]\r\nColour=blue\r\n");
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\ACME", "Version"), "2.0");
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\ACME", "Imported"), "yes");
  std::string shape;
  win::GetPrivateProfileString("Variables", "Shape", "<none>", &shape, 260, "C:\\DESKWARD\\WSAGENT.INI");
  EXPECT_EQ(shape, "round");
  EXPECT_EQ(Calls("SetKeyName"), std::vector<std::string>{"0\tWS17,Shape,round"});
  const std::string undo = ReadText("C:\\DESKWARD\\WSAGENT.UND");
  for (const std::string& line : {Line("SystemEditor", "SetIniValue", "C:\\APP\\APP.INI, Main, Colour, red"),
                                  Line("SystemEditor", "DeleteRegKey", "HKLM\\SOFTWARE\\ACME"),
                                  Line("SystemEditor", "DeleteRegValue", "HKEY_LOCAL_MACHINE\\SOFTWARE\\ACME, Imported"),
                                  Line("SystemEditor", "SetVariable", "Shape, ")})
    EXPECT_NE(undo.find(line), std::string::npos) << line << "\n" << undo;
  // The editors were registered beside the agent at its start.
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_CLASSES_ROOT,
                                        "CLSID\\{5D1A0C12-0000-4000-8000-00000000C0DE}\\InprocServer32", ""),
            "C:\\DESKWARD\\PKGRUN32.DLL");
}

// A distribution changes a settings file, the registry (a value and a whole .reg file) and a
// variable; a later one changes them again and then fails: the failure rolls the second one back
// through the same editor, and the station is as the first one left it.
TEST_F(EditorsE2eTest, AFailedLineRollsBackWhatTheEditorsChanged) {
  const std::string script =
      "[Control]\r\nTransportType=XPNBIOS.DLL\r\nComputerDir=C:\\DESKWARD\r\nNetworkName=WS17\r\nNodeName=WS17\r\n"
      "RemoteSource=\\\\FLEETMGR\\\\C:\\SCRIPTS\\WS17.INI\r\n[Variables]\r\nLogLevel=1\r\nInventoryUpdate=0\r\n"
      "MaxNumberOfUndos=5\r\n[XPNBIOS.DLL]\r\nClientNetworkAddress=FLEETMGR\r\n[Commands]\r\n";
  WriteText("C:\\DESKWARD\\WSAGENT.INI", script);
  WriteHostFile(ManagerFile("C:\\SCRIPTS\\WS17.INI"), script);
  WriteText("C:\\APP\\APP.INI", "[Main]\r\nColour=red\r\n");
  WriteText("C:\\SETUP\\ONE.REG", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ACME]\r\n\"Imported\"=\"yes\"\r\n");
  WriteText("C:\\SETUP\\TWO.REG", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ACME]\r\n\"Imported\"=\"again\"\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ACME\\Extra]\r\n\"New\"=dword:00000007\r\n");
  StartManager({"--transport", "XPNBIOS.DLL"});
  Insert("ID1", "Setup",
         {Line("SystemEditor", "SetIniValue", "C:\\APP\\APP.INI, Main, Colour, blue"),
          Line("SystemEditor", "SetRegValue", "HKLM\\SOFTWARE\\ACME, Version, REG_SZ, 2.0"),
          Line("SystemEditor", "ImportRegFile", "C:\\SETUP\\ONE.REG"),
          Line("SystemEditor", "SetVariable", "Shape, round")});
  Insert("ID2", "Broken",
         {Line("SystemEditor", "SetIniValue", "C:\\APP\\APP.INI, Main, Colour, green"),
          Line("SystemEditor", "SetRegValue", "HKLM\\SOFTWARE\\ACME, Version, REG_SZ, 3.0"),
          Line("SystemEditor", "ImportRegFile", "C:\\SETUP\\TWO.REG"),
          Line("SystemEditor", "SetVariable", "Shape, square"),
          Line("SystemEditor", "Frobnicate", "now")});
  testsupport::StartProgram({Host(kAgent), "-D"}, {m_dir + "/agent", {}, {}, false});
  ASSERT_TRUE(WaitUntil([&] { return Event(41).exitCode == 0; }, kWaitMs));
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return Calls("StatusDatabase").size() >= 2; }, 2 * kWaitMs)) << ReadText(kLog);
  const std::string log = ReadText(kLog);
  EXPECT_TRUE(Logged("WA02026X->Method 'Frobnicate' not supported in the SystemEditor Editor.")) << log;
  EXPECT_TRUE(Logged("WA02022S->Completed undo of distribution:ID2")) << log;
  // As the first distribution left it.
  EXPECT_EQ(ReadText("C:\\APP\\APP.INI"), "[Main]\r\nColour=blue\r\n");
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\ACME", "Version"), "2.0");
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\ACME", "Imported"), "yes");
  win::RegKey extra;
  EXPECT_NE(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\ACME\\Extra", 0, win::KEY_READ, extra.put()),
            win::ERROR_SUCCESS);
  // The manager heard every value the variable took; the rollback set it back to the value the
  // second distribution found, the first one's, which fleetmgr kept in the master copy.
  const std::vector<std::string> keys = Calls("SetKeyName");
  ASSERT_EQ(keys.size(), 3u) << ::testing::PrintToString(keys);
  EXPECT_EQ(keys[0], "0\tWS17,Shape,round");
  EXPECT_EQ(keys[1], "0\tWS17,Shape,square");
  EXPECT_EQ(keys[2], keys[0]);
  const std::vector<std::string> reports = Calls("StatusDatabase");
  EXPECT_EQ(reports.front(), "0\tSetup, ID1, WS17, WS17, FLEETMGR, 0, 0, 0");
}

}  // namespace
}  // namespace e2e
