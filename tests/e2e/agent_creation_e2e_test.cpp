// Agent creation end to end: the installed agent of a fresh 95-family station, started by the
// installation launcher (or with /I), runs an installation script with CHECKNAME and ADD lines against `fleetmgr serve` on the LAN emulation: the
// manager assigns and records the name, the new settings file lands at the manager and becomes the
// working file that the next run works; ADD leaves an existing file alone; a name that another
// node holds gives the box that stops the installation.
#include <signal.h>

#include <filesystem>

#include "platform/messagebox.h"
#include "tests/e2e/agent_process.h"

namespace e2e {
namespace {

constexpr char kInstallation[] = "C:\\DESKWARD\\INST32.INI";
constexpr char kTemplate[] = "C:\\INST\\USER.TPL";
constexpr char kNewAgent[] = "C:\\AGENTS\\JSMITH.INI";
constexpr char kShared[] = "C:\\AGENTS\\SHARED.INI";

class AgentCreationE2eTest : public AgentE2eTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    AgentE2eTest::Configure(cfg);
    cfg.family = win::Family::Win95;
    cfg.userName = "jsmith";
    cfg.computerName = "WS17";
  }
  void SetUp() override {
    AgentE2eTest::SetUp();
    WriteText("C:\\DESKWARD\\wssecure.dat", "C:\\PRIVATE\n");
    WriteText("C:\\DESKWARD\\USER.INI", "[Variables]\r\nMeterDir=C:\\METER\\JSMITH\r\n");
    ServeOnLan();
    // The manager's agent directory is also a share the workstation reaches, so a new agent's file
    // put there by its network name can become the working file.
    std::filesystem::create_directories(ManagerFile("C:\\AGENTS\\KEEP"));
    AddManagerShare();
    // The template's one command line shows that the new file is the one the agent works.
    const std::string keyLine = "OLE_OA1, Vantorix, SetKeyName, 1.00.00, , 19, -JSMITH,Colour,green\n";
    WriteText(kTemplate, "[Control]\r\nTransportType=XPNBIOS.DLL\r\nAgentType=WIN95 USER\r\nInstallName=Office\r\n"
                         "NodeName=WS17\r\nRemoteSource=\\\\FLEETMGR\\\\C:\\AGENTS\\NEWAGENT.INI\r\n"
                         "[Variables]\r\nLogLevel=1\r\nColour=%[COLOUR]\r\n[XPNBIOS.DLL]\r\n"
                         "ClientNetworkAddress=FLEETMGR\r\n[Commands]\r\n" +
                             SealedLines(keyLine));
  }
  void AddManagerShare() {
    const std::string stationIni = m_root + "/station.ini";
    WriteHostFile(stationIni, testsupport::ReadHostFile(stationIni) + "\n[Shares]\n\\\\FLEETMGR\\AGENTS=" +
                                  ManagerFile("C:\\AGENTS") + "\n");
    std::string err;
    ASSERT_TRUE(win::ReloadStation(&err)) << err;
    // Connected by the user, so it outlives the agent's own connections of a run.
    ProgramRun r = RunProgram(m_dir, {"station", "net", "use", "M:", "\\\\FLEETMGR\\AGENTS"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  void WriteInstallation(const std::string& nodeName, const std::string& lines) {
    WriteText(kInstallation, "[Control]\r\nTransportType=XPNBIOS.DLL\r\nComputerDir=C:\\DESKWARD\r\nNetworkName=WS17\r\n"
                             "NodeName=" + nodeName + "\r\nUserName=jsmith\r\n[Variables]\r\nLogLevel=1\r\nImpersonate=0\r\n"
                             "COLOUR=blue\r\n[XPNBIOS.DLL]\r\nClientNetworkAddress=FLEETMGR\r\n[Commands]\r\n" +
                                 SealedLines(lines));
  }
  // The agent on its installation script, woken by the manager once.
  pid_t StartInstallation(const std::string& listener = "_WS17") {
    const pid_t pid = testsupport::StartProgram({Host(kAgent), std::string("/I") + kInstallation},
                                                {m_dir + "/install" + std::to_string(++m_installs), {}, {}, false});
    EXPECT_TRUE(Listening(listener));
    EXPECT_EQ(Event(38, listener).exitCode, 0);
    return pid;
  }
  // The way an administrator starts it: the installation launcher beside the agent and INST32.INI
  // starts "DESKWD32 -I C:\DESKWARD\INST32.INI" and ends; the agent runs the installation script.
  void StartThroughLauncher() {
    const std::string launcher = Host("C:\\DESKWARD\\SEEDKIT.EXE");
    std::filesystem::copy_file(testsupport::BinaryDir() + "/seedkit", launcher,
                               std::filesystem::copy_options::overwrite_existing);
    const pid_t pid = testsupport::StartProgram({launcher}, {m_dir + "/seedkit", {}, {}, false});
    EXPECT_EQ(testsupport::ProcessReaper::WaitExit(pid, kWaitMs), 0);
    EXPECT_TRUE(Listening("_WS17"));
    EXPECT_EQ(Event(38, "_WS17").exitCode, 0);
  }
  std::vector<std::vector<std::string>> Names() {
    return StatusRecords(Fleetmgr({"status", "--root", m_managerRoot}).out, "name");
  }

  int m_installs = 0;
};

TEST_F(AgentCreationE2eTest, CheckNameAndAddCreateTheAgentsAtTheManager) {
  WriteHostFile(ManagerFile(kShared), "old shared agent");
  WriteInstallation("WS17", "CHECKNAME, C:\\INST\\USER.TPL, \\\\FLEETMGR\\\\C:\\AGENTS\\JSMITH.INI\n"
                            "ADD, C:\\INST\\USER.TPL, \\\\FLEETMGR\\\\C:\\AGENTS\\SHARED.INI\n"
                            "ADD, C:\\INST\\USER.TPL, \\\\FLEETMGR\\AGENTS\\NEWAGENT.INI\n");
  StartThroughLauncher();
  // The next wake works the new agent's file (the share's copy is the working file now): its line
  // reaches the manager.
  const std::string fromNewFile = "0\tJSMITH,Colour,green";
  ASSERT_TRUE(WaitUntil([&] { return Event(38).exitCode == 0 && Calls("SetKeyName").size() == 3; }, kWaitMs))
      << ReadText(kLog);
  // Each new file's MeterDir was reported to the manager once it was in place, then the new
  // working file's own line ran.
  const std::string meterDir = "0\t_JSMITH,MeterDir,C:\\\\METER\\\\JSMITH";
  EXPECT_EQ(Calls("SetKeyName"), (std::vector<std::string>{meterDir, meterDir, fromNewFile}));
  const auto names = Names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], (std::vector<std::string>{"name", "_JSMITH", "WS17", "Office", "C:\\\\METER\\\\JSMITH", "0x134"}));
  for (const char* file : {kNewAgent, "C:\\AGENTS\\NEWAGENT.INI"}) {
    const std::string created = testsupport::ReadHostFile(ManagerFile(file));
    EXPECT_NE(created.find("Colour=blue"), std::string::npos) << file << "\n" << created;
  }
  // ADD without -O left the file that was there.
  EXPECT_EQ(testsupport::ReadHostFile(ManagerFile(kShared)), "old shared agent");
  EXPECT_FALSE(std::filesystem::exists(m_root + "/boxes.txt"));
}

TEST_F(AgentCreationE2eTest, ANameAnotherNodeHoldsStopsTheInstallationWithTheBox) {
  WriteInstallation("WS17", "CHECKNAME, C:\\INST\\USER.TPL, \\\\FLEETMGR\\\\C:\\AGENTS\\JSMITH.INI\n");
  pid_t first = StartInstallation();
  ASSERT_TRUE(WaitUntil([&] { return Names().size() == 1; }, kWaitMs));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(ManagerFile(kNewAgent)); }, kWaitMs));
  ::kill(first, SIGKILL);
  testsupport::ProcessReaper::WaitExit(first, kWaitMs);
  std::filesystem::remove(ManagerFile(kNewAgent));
  // The same user installed from another workstation: the manager has no name for it.
  WriteInstallation("WS18", "CHECKNAME, C:\\INST\\USER.TPL, \\\\FLEETMGR\\\\C:\\AGENTS\\JSMITH.INI\n"
                            "ADD, C:\\INST\\USER.TPL, \\\\FLEETMGR\\\\C:\\AGENTS\\AFTER.INI\n");
  StartInstallation("_WS18");
  const std::string box = win::MessageBoxLine(
      "An agent for _JSMITH already exists.  Installation will be terminated.  Use the -O option to overwrite.", "");
  ASSERT_TRUE(WaitUntil([&] { return testsupport::ReadHostFile(m_root + "/boxes.txt").find(box) != std::string::npos; },
                        kWaitMs))
      << testsupport::ReadHostFile(m_root + "/boxes.txt");
  EXPECT_EQ(Names().size(), 1u);
  // The installation stopped at the box: nothing was created.
  EXPECT_FALSE(std::filesystem::exists(ManagerFile(kNewAgent)));
  EXPECT_FALSE(std::filesystem::exists(ManagerFile("C:\\AGENTS\\AFTER.INI")));
}

}  // namespace
}  // namespace e2e
