// Distributions end to end: the installed agent in a fresh station, `fleetmgr serve` on the LAN
// emulation, distributions inserted into the master copy with `fleetmgr insert`; the agent is woken
// by event 38, fetches the master, runs the distributions in order, reports each and sends the
// master back. Also an unsealed line, event 43's purge and a reset from the master.
#include <filesystem>
#include <sstream>

#include "platform/profile.h"
#include "platform/service.h"
#include "tests/e2e/manager_process.h"
#include "tests/support/process_reaper.h"

namespace e2e {
namespace {

using testsupport::WaitUntil;

const char kServiceName[] = "Vantorix Workstation Service";
const char kAgent[] = "C:\\DESKWARD\\DESKWD32.EXE";
const char kScript[] = "C:\\DESKWARD\\WSAGENT.INI";
const char kLog[] = "C:\\DESKWARD\\WSAGENT.LOG";
const char kMaster[] = "C:\\SCRIPTS\\WS17.INI";
constexpr int kWaitMs = 60000;

// The agent's settings file, which is also its script; the master at the manager starts as the
// same text.
std::string ScriptText(const std::string& extraControl = "", const std::string& inventoryDays = "0") {
  return "[Control]\r\nTransportType=XPNBIOS.DLL\r\nComputerDir=C:\\DESKWARD\r\nNetworkName=WS17\r\nNodeName=WS17\r\n"
         "RemoteSource=\\\\FLEETMGR\\\\C:\\SCRIPTS\\WS17.INI\r\n" +
         extraControl + "[Variables]\r\nLogLevel=1\r\nInventoryUpdate=" + inventoryDays +
         "\r\n[XPNBIOS.DLL]\r\nClientNetworkAddress=FLEETMGR\r\n"
         "[Commands]\r\n";
}

std::string Method(const std::string& method, const std::string& data) {
  return "OLE_OA1, Vantorix, " + method + ", 1.00.00, , " + std::to_string(data.size()) + ", -" + data;
}

class DistributionsE2eTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    ProgramRun r = RunProgram(m_dir, {"station", "install-program", testsupport::BinaryDir() + "/deskward", kAgent});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    WriteText("C:\\DESKWARD\\wssecure.dat", "C:\\PRIVATE\n");
    StartManager({"--transport", "XPNBIOS.DLL"});
  }
  void TearDown() override {
    if (ServiceState() == win::SERVICE_RUNNING) RunProgram(m_dir, {"station", "service", "stop", kServiceName});
    m_reaper.KillAll();
    ManagerTest::TearDown();
  }

  void WriteScripts(const std::string& local, const std::string& master) {
    WriteText(kScript, local);
    WriteHostFile(ManagerFile(kMaster), master);
  }
  // Inserts a distribution into the master copy.
  void Insert(const std::string& id, const std::string& name, const std::vector<std::string>& lines,
              const std::string& time = "", const std::string& seed = "") {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    const std::string linesFile = ManagerFile("C:\\SCRIPTS\\NEW" + id + ".TXT");
    WriteHostFile(linesFile, text);
    std::vector<std::string> args = {"insert", "--root", m_managerRoot, "--site", m_siteFile, "--script",
                                     ManagerFile(kMaster), "--lines", linesFile, "--id", id, "--name", name};
    if (!time.empty()) args.insert(args.end(), {"--time", time});
    if (!seed.empty()) args.insert(args.end(), {"--seed", seed});
    ProgramRun r = Fleetmgr(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }

  void StartAgent() {
    const pid_t pid = testsupport::StartProgram({Host(kAgent), "-i"}, {m_dir + "/install", {}, {}, false});
    ASSERT_EQ(testsupport::ProcessReaper::WaitExit(pid, kWaitMs), 0);
    ProgramRun r = RunProgram(m_dir, {"station", "service", "start", kServiceName});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(WaitUntil([&] { return Event(41).exitCode == 0; }, kWaitMs));
  }
  win::DWORD ServiceState() {
    win::ServiceHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_CONNECT));
    win::ServiceHandle service(win::OpenServiceA(manager.get(), kServiceName, win::SERVICE_QUERY_STATUS));
    win::SERVICE_STATUS status;
    return service && win::QueryServiceStatus(service.get(), &status) ? status.dwCurrentState : 0;
  }
  ProgramRun Event(int event) {
    return Fleetmgr({"event", "--root", m_managerRoot, "--site", m_siteFile, "--transport", "XPNBIOS.DLL", "--to",
                     "_WS17", "--event", std::to_string(event)});
  }
  std::vector<std::string> Calls(const std::string& method) {
    return StatusAndArguments(Fleetmgr({"status", "--root", m_managerRoot, "--method", method}).out);
  }
  // DOS paths of the files stations put on the manager.
  std::vector<std::string> Received() {
    std::vector<std::string> paths;
    for (const auto& fields : StatusRecords(Fleetmgr({"status", "--root", m_managerRoot}).out, "received"))
      if (fields.size() > 3) paths.push_back(fields[3]);
    return paths;
  }
  std::string MasterText() const { return testsupport::ReadHostFile(ManagerFile(kMaster)); }
  // The value of key in [Control] of a script text; "<none>" when it has none.
  static std::string ControlKey(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    bool control = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '[') control = line == "[Control]";
      else if (control && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "<none>";
  }
  // Live (not commented) lines of [Commands] in a script text.
  static std::vector<std::string> LiveCommands(const std::string& text) {
    std::vector<std::string> lines;
    const size_t at = text.find("[Commands]");
    if (at == std::string::npos) return lines;
    std::istringstream in(text.substr(at + 10));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] != ';') lines.push_back(line);
    }
    return lines;
  }

  testsupport::ProcessReaper m_reaper;
};

TEST_F(DistributionsE2eTest, TwoDistributionsRunInOrderAreReportedAndTheMasterAdvances) {
  WriteScripts(ScriptText("", "7"), ScriptText("", "7"));
  // An empty inventory file is due at once. Without the inventory module nothing fills it, and it
  // goes to the manager as it is.
  WriteText("C:\\DESKWARD\\WSAGENT.INV", "");
  // Each sealed with a seed of its own: the master's Password list names both.
  Insert("ID1", "First", {Method("SetKeyName", "WS17,One,1"), Method("SetKeyName", "WS17,One,2")}, "", "ab12cd");
  Insert("ID2", "Second", {Method("SetKeyName", "WS17,Two,1")}, "", "xy34zw");
  ASSERT_EQ(ControlKey(MasterText(), "Password"), "ab12cd,xy34zw");
  StartAgent();
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return Calls("StatusDatabase").size() >= 2; }, kWaitMs)) << ReadText(kLog);
  EXPECT_EQ(Calls("SetKeyName"), (std::vector<std::string>{"0\tWS17,One,1", "0\tWS17,One,2", "0\tWS17,Two,1"}));
  // Name, identifier, network name, node name, the master's server, outcome, 0, not a branch.
  EXPECT_EQ(Calls("StatusDatabase"), (std::vector<std::string>{"0\tFirst, ID1, WS17, WS17, FLEETMGR, 0, 0, 0",
                                                               "0\tSecond, ID2, WS17, WS17, FLEETMGR, 0, 0, 0"}));
  // The master is sent back after each advance: nothing left to run, its Password list rewritten.
  ASSERT_TRUE(WaitUntil([&] { return LiveCommands(MasterText()).size() == 1; }, kWaitMs)) << MasterText();
  EXPECT_NE(LiveCommands(MasterText())[0].find("COPYMARK"), std::string::npos);
  // The first seed went with the first distribution.
  EXPECT_EQ(ControlKey(MasterText(), "Password"), "xy34zw");
  EXPECT_EQ(ControlKey(MasterText(), "State"), "<none>");
  const std::string log = ReadText(kLog);
  EXPECT_LT(log.find("WA02021S->START_DISTRIBUTION, ID1"), log.find("WA02021S->START_DISTRIBUTION, ID2")) << log;
  EXPECT_EQ(log.find("X->"), std::string::npos) << log;
  const std::vector<std::string> received = Received();
  for (const char* file : {"C:\\\\SCRIPTS\\\\WSAGENT.LOG", "C:\\\\SCRIPTS\\\\WSAGENT.INV"})
    EXPECT_NE(std::find(received.begin(), received.end(), file), received.end()) << ::testing::PrintToString(received);
}

TEST_F(DistributionsE2eTest, AnUnsealedLineIsReportedMarkedAndNeverRuns) {
  WriteScripts(ScriptText(), ScriptText());
  Insert("ID1", "Mixed", {Method("SetKeyName", "WS17,Sealed,1"), Method("SetKeyName", "WS17,Sealed,2")});
  // A line typed in by hand between the two sealed ones.
  std::string master = MasterText();
  const size_t second = master.find("WS17,Sealed,2");
  const size_t lineStart = master.rfind('\n', second) + 1;
  master.insert(lineStart, Method("SetKeyName", "WS17,Typed,1") + "\r\n");
  WriteHostFile(ManagerFile(kMaster), master);
  StartAgent();
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return Calls("StatusDatabase").size() >= 1; }, kWaitMs)) << ReadText(kLog);
  EXPECT_EQ(Calls("SetKeyName"), (std::vector<std::string>{"0\tWS17,Sealed,1", "0\tWS17,Sealed,2"}));
  EXPECT_NE(ReadText(kLog).find("WA03028X->The script line is invalid., Command:OLE_OA1, Vantorix, SetKeyName"),
            std::string::npos)
      << ReadText(kLog);
  EXPECT_EQ(Calls("StatusDatabase"), (std::vector<std::string>{"0\tMixed, ID1, WS17, WS17, FLEETMGR, 0, 0, 0"}));
}

TEST_F(DistributionsE2eTest, EventFortyThreePurgesTheMasterAndTheScript) {
  WriteScripts(ScriptText(), ScriptText());
  Insert("ID9", "Later", {Method("SetKeyName", "WS17,Later,1")}, "209901010000");
  StartAgent();
  ASSERT_NE(MasterText().find("START_DISTRIBUTION"), std::string::npos);
  ASSERT_EQ(Event(43).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return LiveCommands(MasterText()).empty(); }, kWaitMs)) << MasterText();
  EXPECT_TRUE(LiveCommands(ReadText(kScript)).empty()) << ReadText(kScript);
  EXPECT_TRUE(Calls("SetKeyName").empty());
}

TEST_F(DistributionsE2eTest, ResetInTheMasterReplacesTheScriptBeforeAnythingRuns) {
  WriteScripts(ScriptText("Reset=0\r\n") + Method("SetKeyName", "WS17,Local,1") + "\r\n",
               ScriptText("Reset=1\r\nFromMaster=yes\r\n"));
  StartAgent();
  ASSERT_EQ(Event(38).exitCode, 0);
  // The reset wrote Reset=0 into the script and sent it back.
  ASSERT_TRUE(WaitUntil([&] { return ControlKey(MasterText(), "Reset") == "0"; }, kWaitMs))
      << ReadText(kLog) << MasterText();
  EXPECT_EQ(ControlKey(ReadText(kScript), "FromMaster"), "yes");
  EXPECT_EQ(ControlKey(ReadText(kScript), "Reset"), "0");
  EXPECT_TRUE(Calls("SetKeyName").empty());
}

}  // namespace
}  // namespace e2e
