// Inventories at the manager: an inventory written by ASSETS32.DLL in a fresh station is put on
// `fleetmgr serve` with the transport client, as the agent sends WSAGENT.INV, and `fleetmgr
// inventory STATION` prints what was kept.
#include <gmock/gmock.h>

#include <memory>

#include "agent/link/site_settings.h"
#include "platform/assets/inventory.h"
#include "platform/filesys.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "tests/e2e/agent_installation.h"
#include "tests/e2e/manager_process.h"
#include "tests/support/process_reaper.h"
#include "transport/remote.h"
#include "transport/sha256.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

// The file as the module writes it on the station. The same name occurs at the manager under
// another directory, so a test can tell from the printed path which of the two was recorded.
constexpr char kLocal[] = "C:\\DESKWARD\\WSAGENT.INV";
constexpr char kAtManager[] = "C:\\SCRIPTS\\WSAGENT.INV";

// Gives the digest in the hex form that `fleetmgr inventory` prints, so results compare as plain
// text. An empty string comes back when Finish yields no digest.
std::string Sha256(const std::string& bytes) {
  transport::Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  auto digest = sha.Finish();
  return digest ? transport::DigestHex(*digest) : std::string();
}

// Calls the inventory module directly and plays the agent's part in sending. The module is loaded
// and the manager started before each test body; a test only has to lay out files and registry
// entries, call SendInventory and read the answer of Inventory.
class InventoryE2e : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    std::string err;
    // Fills m_site, from which SendInventory later takes the connection password.
    ASSERT_TRUE(UseStationSite(&m_site, &err)) << err;
    ::setenv("DESKWARD_MODULE_PATH", DESKWARD_MODULE_DIR, 1);
    m_module = win::LoadLibrary("ASSETS32.DLL");
    ASSERT_NE(m_module, nullptr) << win::GetLastError();
    // GetProcAddress returns an untyped procedure, so the cast must agree with the real signature
    // of MakeInventoryFile; the compiler cannot check it.
    m_make = reinterpret_cast<MakeInventoryFileProc>(win::GetProcAddress(m_module, "MakeInventoryFile"));
    ASSERT_NE(m_make, nullptr);
    std::filesystem::create_directories(Host("C:\\DESKWARD"));
    // The directory of the station's master script at the manager, where the agent sends it.
    std::filesystem::create_directories(ManagerFile("C:\\SCRIPTS\\WS17"));
    // Comes last, when the directories the tests send into exist.
    StartManager();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the module may never have
    // been loaded.
    if (m_module) win::FreeLibrary(m_module);
    ManagerTest::TearDown();
  }

  // Takes the station's inventory and puts it on the manager as the agent does.
  void SendInventory(const char* items, const char* remote = kAtManager) {
    // Zero is success for the module as well as for the transport calls below. A fatal assertion
    // in this helper returns from the helper alone; the calling test goes on to its next
    // statement.
    ASSERT_EQ(m_make(kLocal, items, ""), 0);
    CRemote c("XPTCP.DLL");
    ASSERT_EQ(c.Connect(m_manager.Address().c_str()), 0) << c.m_reply;
    // The password is set on the open connection and has to be there before PutFile, which is the
    // first call that transfers something.
    c.SetPassword(m_site.connectionPassword);
    ASSERT_EQ(c.PutFile(kLocal, remote, nullptr, 0, 0), 0) << c.m_reply;
  }

  // Reads what the manager keeps under its root; the running manager is not addressed, only its
  // directory is named.
  ProgramRun Inventory(const std::string& station) { return Fleetmgr({"inventory", station, "--root", m_managerRoot}); }

  // Registers one installed program under the Uninstall key. The key argument becomes the subkey's
  // name, and it reappears as the last field of the printed software record.
  void AddSoftware(const std::string& key, const std::string& name, const std::string& version,
                   const std::string& publisher) {
    win::RegKey entry;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE,
                                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key, 0, "", 0,
                                  win::KEY_ALL_ACCESS, nullptr, entry.put(), nullptr),
              win::ERROR_SUCCESS);
    win::RegSetString(entry.get(), "DisplayName", name);
    win::RegSetString(entry.get(), "DisplayVersion", version);
    win::RegSetString(entry.get(), "Publisher", publisher);
  }

  agent::SiteSettings m_site;
  win::HMODULE m_module = nullptr;
  MakeInventoryFileProc m_make = nullptr;
};

TEST_F(InventoryE2e, ReceivedInventoryIsKeptAndPrinted) {
  WriteText("C:\\APPS\\EDIT.EXE", "abc");
  WriteText("C:\\APPS\\TOOLS\\RUN.COM", "run");
  AddSoftware("Editor", "Text Editor", "2.1", "Acme Ltd");
  // Three items with two outcomes: the first two patterns each match one file written above, while
  // the third names a directory that does not exist and must be reported as refused.
  SendInventory("*.EXE,*.COM,C:\\NOPE\\*.DLL");
  // Read back before anything else can rewrite it, so that the digest printed by the manager is
  // compared with the very bytes that were sent.
  const std::string sent = ReadText(kLocal);

  ProgramRun run = Inventory("WS17");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto head = StatusRecords(run.out, "inventory");
  ASSERT_EQ(head.size(), 1u) << run.out;
  // Field 0 is the record's own name, so seven fields leave six values. The size is asserted first
  // because the lines below index up to 6.
  ASSERT_EQ(head[0].size(), 7u);
  EXPECT_EQ(head[0][1], "WS17");
  // The listing doubles each backslash, and the C++ literal doubles it again: four here stand for
  // two in the output and one in the real path.
  EXPECT_EQ(head[0][5], "C:\\\\SCRIPTS\\\\WSAGENT.INV");
  EXPECT_EQ(head[0][6], Sha256(sent));

  EXPECT_THAT(run.out, HasSubstr("system\tComputerName\tWS17\n"));
  EXPECT_THAT(run.out, HasSubstr("system\tUserName\tj.smith\n"));
  EXPECT_THAT(run.out, HasSubstr("system\tFamily\tWindows NT\n"));
  auto drives = StatusRecords(run.out, "drive");
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0][1], "C:\\\\");
  EXPECT_EQ(drives[0][2], "fixed");
  // The drive's size depends on the host that runs the test, so only a value above zero can be
  // expected.
  EXPECT_GT(std::stoull(drives[0][3]), 0u);

  auto software = StatusRecords(run.out, "software");
  ASSERT_EQ(software.size(), 1u);
  EXPECT_EQ(software[0], (std::vector<std::string>{"software", "Text Editor", "2.1", "Acme Ltd", "Editor"}));

  auto files = StatusRecords(run.out, "file");
  // The order of the records is checked too: EDIT.EXE is expected at index 0 and TOOLS\RUN.COM at
  // index 1.
  ASSERT_EQ(files.size(), 2u) << run.out;
  EXPECT_EQ(files[0][1], "C:\\\\APPS\\\\EDIT.EXE");
  // The size in bytes, printed as text: "abc" has 3.
  EXPECT_EQ(files[0][2], "3");
  EXPECT_EQ(files[0][5], Sha256("abc"));
  EXPECT_EQ(files[1][1], "C:\\\\APPS\\\\TOOLS\\\\RUN.COM");
  EXPECT_EQ(files[1][5], Sha256("run"));

  auto refused = StatusRecords(run.out, "refused");
  ASSERT_EQ(refused.size(), 1u);
  // A refused item is listed as it was asked for, with its wildcard.
  EXPECT_EQ(refused[0][1], "C:\\\\NOPE\\\\*.DLL");
  EXPECT_THAT(run.out, HasSubstr("WS17: 1 drives, 1 software entries, 2 files, 1 refused items, 0 extended files\n"));

  // The station's name is matched without case.
  ProgramRun lower = Inventory("ws17");
  EXPECT_EQ(lower.exitCode, 0) << lower.err;
  // Equal output means the listing shows the station's name as WS17 even when it was asked for as
  // ws17.
  EXPECT_EQ(lower.out, run.out);
}

TEST_F(InventoryE2e, NewerInventoryReplacesTheOlder) {
  WriteText("C:\\APPS\\OLD.EXE", "old");
  SendInventory("*.EXE");
  // Proves that the first inventory was kept; without this, the single file found at the end would
  // not show a replacement.
  ASSERT_THAT(Inventory("WS17").out, HasSubstr("OLD.EXE"));
  ASSERT_TRUE(win::DeleteFile("C:\\APPS\\OLD.EXE"));
  WriteText("C:\\APPS\\NEW.EXE", "new");
  // Sent to another directory of the manager: the station, not the path, names the inventory.
  SendInventory("*.EXE", "C:\\SCRIPTS\\WS17\\WSAGENT.INV");
  ProgramRun run = Inventory("WS17");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto files = StatusRecords(run.out, "file");
  ASSERT_EQ(files.size(), 1u) << run.out;
  EXPECT_EQ(files[0][1], "C:\\\\APPS\\\\NEW.EXE");
  // The recorded path is that of the second transfer, so the head record is replaced together with
  // the file list.
  EXPECT_EQ(StatusRecords(run.out, "inventory")[0][5], "C:\\\\SCRIPTS\\\\WS17\\\\WSAGENT.INV");
}

TEST_F(InventoryE2e, UnknownStationAndFilesThatAreNoInventoryAreClearErrors) {
  // Asked while the manager has started but nothing has been sent, so the lookup itself must fail:
  // exit code 1, a message on the error output and nothing on the standard output.
  ProgramRun none = Inventory("WS99");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_THAT(none.err, HasSubstr("no inventory of station WS99 has been received"));
  EXPECT_EQ(none.out, "");

  // A file of that name that is no inventory is received but not kept.
  WriteText("C:\\DESKWARD\\BOGUS.INV", "[Control]\r\nComputerName=WS17\r\n");
  CRemote c("XPTCP.DLL");
  ASSERT_EQ(c.Connect(m_manager.Address().c_str()), 0) << c.m_reply;
  c.SetPassword(m_site.connectionPassword);
  // The transfer itself must succeed. The content is judged only after that, so the sender sees no
  // error and the reason has to be looked for in the manager's log.
  ASSERT_EQ(c.PutFile("C:\\DESKWARD\\BOGUS.INV", kAtManager, nullptr, 0, 0), 0) << c.m_reply;
  EXPECT_EQ(Inventory("WS17").exitCode, 1);
  EXPECT_THAT(testsupport::ReadHostFile(m_dir + "/fleetmgr.log"), HasSubstr("not an inventory of format 1"));

  // A missing argument ends with 2, while a well-formed question that has no answer ends with 1,
  // as in the cases before and after this one.
  ProgramRun noStation = Fleetmgr({"inventory", "--root", m_managerRoot});
  EXPECT_EQ(noStation.exitCode, 2);
  EXPECT_THAT(noStation.err, HasSubstr("name the station"));
  ProgramRun noRoot = Fleetmgr({"inventory", "WS17", "--root", m_dir + "/elsewhere"});
  EXPECT_EQ(noRoot.exitCode, 1);
  EXPECT_THAT(noRoot.err, HasSubstr("no manager has served this root"));
}

// The agent service itself: after a distribution run it takes the inventory through ASSETS32.DLL
// and sends WSAGENT.INV to its master's directory, where fleetmgr keeps it.
class AgentInventoryE2e : public ManagerTest {
 protected:
  static constexpr char kAgent[] = "C:\\DESKWARD\\DESKWD32.EXE";
  static constexpr char kService[] = "Vantorix Workstation Service";
  // Upper limit for each wait on its own: first until the service accepts the event, then until
  // the inventory has arrived.
  static constexpr int kWaitMs = 60000;

  // The service runs apart from the test process, so it is stopped before the base class clears up
  // the station it works in.
  void TearDown() override {
    if (m_serviceStarted) RunProgram(m_dir, {"station", "service", "stop", kService});
    ManagerTest::TearDown();
  }

  ProgramRun Station(std::vector<std::string> args) {
    args.insert(args.begin(), "station");
    return RunProgram(m_dir, args);
  }
  // Puts the command, the root and the site file in front of the given arguments, so callers pass
  // only what is special to their command.
  ProgramRun Fleet(const std::string& command, std::vector<std::string> args) {
    args.insert(args.begin(), {command, "--root", m_managerRoot, "--site", m_siteFile});
    return Fleetmgr(args);
  }

  // The agent, its inventory module and its installation; the station's script holds the sealed
  // COPYMARK, and its master at the manager is a copy with one distribution inserted.
  void InstallAgentWithDistribution(const std::string& distributionLines) {
    ASSERT_EQ(Station({"install-program", testsupport::BinaryDir() + "/deskward", kAgent}).exitCode, 0);
    ASSERT_EQ(Station({"install-program", std::string(DESKWARD_MODULE_DIR) + "/ASSETS32.DLL",
                       "C:\\WINDOWS\\SYSTEM32\\ASSETS32.DLL"}).exitCode, 0);
    std::string ini;
    // WSAGENT.INI is held back for the changes below; the other installation files are written as
    // they come.
    for (const auto& [path, bytes] : AgentInstallationFiles({})) {
      if (path == "C:\\DESKWARD\\WSAGENT.INI")
        ini = bytes;
      else
        WriteText(path, bytes);
    }
    // The entry is searched for with an assertion first, because replace throws when find gives
    // npos. The new source names the master by its full path on the manager's drive.
    const std::string ownMaster = "RemoteSource=\\\\FLEETMGR\\SCRIPTS\\WS17.INI";
    ASSERT_NE(ini.find(ownMaster), std::string::npos);
    ini.replace(ini.find(ownMaster), ownMaster.size(), "RemoteSource=\\\\FLEETMGR\\\\C:\\SCRIPTS\\WS17.INI");
    // 13 is the length of the section line, 11 characters and the line end. The line is put back
    // with InventoryItems right after it, which makes the variable part of [Variables].
    ini.replace(ini.find("[Variables]\r\n"), 13, "[Variables]\r\nInventoryItems=*.EXE\r\n");
    WriteHostFile(m_dir + "/copymark.txt", "COPYMARK\n");
    ProgramRun sealed = Fleet("seal", {"--in", m_dir + "/copymark.txt", "--out", m_dir + "/copymark.sealed"});
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    ini += "[Commands]\r\n" + testsupport::ReadHostFile(m_dir + "/copymark.sealed");
    // Written before the insertion, so the station's own script lacks the distribution and the
    // agent can learn of it only from its master.
    WriteText("C:\\DESKWARD\\WSAGENT.INI", ini);
    WriteHostFile(ManagerFile("C:\\SCRIPTS\\WS17.INI"), ini);
    WriteHostFile(ManagerFile("C:\\SCRIPTS\\LINES.TXT"), distributionLines);
    ProgramRun inserted = Fleet("insert", {"--script", ManagerFile("C:\\SCRIPTS\\WS17.INI"), "--lines",
                                           ManagerFile("C:\\SCRIPTS\\LINES.TXT"), "--id", "7", "--name", "Inv",
                                           "--time", "202601010000"});
    ASSERT_EQ(inserted.exitCode, 0) << inserted.err;
  }

  void StartServiceAndWake() {
    ProgramRun installed = testsupport::RunProgramToEnd({Host(kAgent), "-i"}, {m_dir + "/install", {}, {}, false});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    ASSERT_EQ(Station({"service", "start", kService}).exitCode, 0);
    // Set before the wait below, so that TearDown stops the service even when the wait fails.
    m_serviceStarted = true;
    // Event 38 alone: a status enquiry (41) would hold the fetch of the master back 30 seconds.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          // Repeated until the command ends with 0, since the service may not be ready to take an
          // event just after its start.
          return Fleet("event", {"--transport", "XPNBIOS.DLL", "--to", "_WS17", "--event", "38"}).exitCode == 0;
        },
        kWaitMs));
  }

  bool m_serviceStarted = false;
};

TEST_F(AgentInventoryE2e, AgentSendsItsInventoryAfterADistribution) {
  WriteHostFile(ManagerFile("C:\\DIST\\A.TXT"), "from the manager");
  InstallAgentWithDistribution("COPYFILE, \\\\FLEETMGR\\\\C:\\DIST\\A.TXT, C:\\A.TXT\r\n");
  StartManager({"--transport", "XPNBIOS.DLL"});
  StartServiceAndWake();
  ProgramRun run;
  // The result is assigned inside the condition, so the checks below work on the last, successful
  // listing, and a timeout reports the last error together with the agent's log.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return (run = Fleetmgr({"inventory", "WS17", "--root", m_managerRoot})).exitCode == 0; }, kWaitMs))
      << run.err << testsupport::ReadHostFile(Host("C:\\DESKWARD\\WSAGENT.LOG"));
  EXPECT_EQ(ReadText("C:\\A.TXT"), "from the manager");
  auto head = StatusRecords(run.out, "inventory");
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0][5], "C:\\\\SCRIPTS\\\\WSAGENT.INV");
  const std::string agent = testsupport::ReadHostFile(Host(kAgent));
  auto files = StatusRecords(run.out, "file");
  // *.EXE was the only item asked for, and the agent's program is the only file that matches: the
  // module is a DLL and the distributed file is a TXT.
  ASSERT_EQ(files.size(), 1u) << run.out;
  EXPECT_EQ(files[0][1], "C:\\\\DESKWARD\\\\DESKWD32.EXE");
  EXPECT_EQ(files[0][2], std::to_string(agent.size()));
  EXPECT_EQ(files[0][5], Sha256(agent));
  // The inventory came after the distribution's status report, in the same run.
  const std::string status = Fleetmgr({"status", "--root", m_managerRoot}).out;
  int reports = 0;
  // The size test keeps index 4 within the line; each match adds 1, so a second report would give
  // 2 and fail.
  for (const auto& call : StatusCallLines(status)) reports += call.size() > 4 && call[4] == "StatusDatabase";
  EXPECT_EQ(reports, 1) << status;
}

}  // namespace
}  // namespace e2e
