// The user's side as whole processes: the installed agent in a fresh station with `fleetmgr serve`
// on the LAN emulation and `apptally` running as the logged-on user. A distribution's restart is
// asked of the user and carried out by the station's simulated restart (the service stops, the
// station boots, the service starts and the distribution goes on after the restart line); the
// user postponing keeps the line live; without a meter the restart goes ahead. A WinExec line
// becomes an "(Immediate)" distribution of WSAGENT.USR that apptally is told about and runs in
// the user's context, on NT over the pipe and on the 95 family through WM_COPYDATA. The station
// works off the master copy at the manager, and each distribution's status report reaches the
// manager exactly once, also across the restart in its middle.
#include <algorithm>
#include <sstream>

#include "tests/e2e/meter_station.h"

namespace e2e {
namespace {

const char kTool[] = "C:\\APP\\TOOL.EXE";
// The master copy at the manager, in the transport's remote form and as the manager holds it.
const char kRemoteSource[] = "\\\\FLEETMGR\\\\C:\\SCRIPTS\\WS17.INI";
const char kMaster[] = "C:\\SCRIPTS\\WS17.INI";
// The arguments of the distribution's status report: name, identifier, network and node name, the
// master's server, outcome (0 succeeded, 1 failed), 0, not a branch.
const char kSucceeded[] = "Office, D42, WS17, WS17, FLEETMGR, 0, 0, 0";
const char kFailed[] = "Office, D42, WS17, WS17, FLEETMGR, 1, 0, 0";

class UserSideE2e : public MeterStationTest {
 protected:
  void SetUp() override {
    MeterStationTest::SetUp();
    InstallProgram("setup", kTool);  // records its start in peers.log
  }

  // The agent's settings file with one distribution of these plain lines in place above COPYMARK,
  // sealed as the manager seals them, and the master copy at the manager with the same text: the
  // station as the exchange that promoted the distribution left it. The agent fetches the master
  // at its first run and at the distribution's end, sends it back, and sends its status report
  // to the master's server.
  void WriteAgentWithDistribution(const std::string& lines) {
    WriteAgentAndMaster(SealedLines("START_DISTRIBUTION, D42, Computer, C:\\DESKWARD\\WSAGENT.INI, Workstation, "
                                    "Office, 202001010000, Undo, Regular, 0\r\n" + lines + "COPYMARK\r\n"));
  }
  // The agent's settings file and the master copy, both with these [Commands] lines.
  void WriteAgentAndMaster(const std::string& commands) {
    AgentInstallation installation;
    installation.remoteSource = kRemoteSource;
    for (auto [path, bytes] : AgentInstallationFiles(installation)) {
      if (path == std::string(kAgentScript)) {
        bytes += "[Commands]\r\n" + commands;
        WriteHostFile(ManagerFile(kMaster), bytes);
      }
      WriteText(path, bytes);
    }
  }
  // apptally as the station's logged-on user, started from the user's side (not by the agent).
  void StartMeter(const std::string& answer) {
    SetMeterAnswer(answer);
    testsupport::StartProgram({Host(kMeter)}, {m_dir + "/meter", {}, {}, false});
    ASSERT_TRUE(MeterServes()) << testsupport::ReadHostFile(m_dir + "/meter.err");
  }
  std::string PeerLog() const { return testsupport::ReadHostFile(m_root + "/peers.log"); }

  std::vector<std::string> StatusReports() { return Calls("StatusDatabase"); }
  // The run that ends the last distribution sends the status reports to the manager, which records
  // each once: after one more run (which would send whatever the queue still held) the manager's
  // record is exactly `reports` ("status<TAB>arguments", busy answers included), nothing is left
  // queued, and the master sent back holds nothing to run.
  void ExpectReports(const std::vector<std::string>& reports) {
    ASSERT_TRUE(WaitUntil([&] { return StatusReports().size() >= reports.size(); }, kWaitMs))
        << ::testing::PrintToString(StatusReports()) << ReadText(kQueue) << ReadText(kLog);
    ASSERT_NO_FATAL_FAILURE(WaitForIdleWork()) << ReadText(kLog);
    EXPECT_EQ(StatusReports(), reports) << ReadText(kLog);
    EXPECT_FALSE(Exists(kQueue)) << ReadText(kQueue);
    EXPECT_FALSE(MasterHasLiveLines()) << testsupport::ReadHostFile(ManagerFile(kMaster));
  }
  void ExpectReportedOnce(const std::string& arguments) { ExpectReports({"0\t" + arguments}); }
  bool MasterHasLiveLines() {
    for (const std::string& line : LiveCommands(testsupport::ReadHostFile(ManagerFile(kMaster))))
      if (line.find("COPYMARK") == std::string::npos) return true;
    return false;
  }
  // Runs kUserDistribution: the user's line becomes an "(Immediate)" distribution of WSAGENT.USR,
  // the meter is told and runs it; *meter: the meter's account, written once the run is over.
  void RunTheUsersLine(std::string* meter);
  // Raises event 38 until started() shows that the run it asks for has begun: the agent drops an
  // event that comes while its work thread is still ending the run before.
  template <typename Started>
  bool StartRun(Started started) {
    return WaitUntil([&] { return started() || (Event(38).exitCode == 0 && started()); }, kWaitMs);
  }
  bool Logged(const std::string& text) {
    return WaitUntil([&] { return ReadText(kLog).find(text) != std::string::npos; }, kWaitMs);
  }


  // The [Commands] lines of a script text that are still to run (not commented out).
  static std::vector<std::string> LiveCommands(const std::string& text) {
    std::vector<std::string> live;
    std::istringstream in(text);
    std::string line;
    bool inCommands = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '[') inCommands = line == "[Commands]";
      else if (inCommands && !line.empty() && line[0] != ';') live.push_back(line);
    }
    return live;
  }
  bool LiveLineHas(const std::string& text) {
    for (const std::string& line : LiveCommands(ReadText(kAgentScript)))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

};

const char kRestartDistribution[] =
    "OLE_OA1, PackageEditor, LogInformation, 1.00.00, , 6, -before\r\n"
    "OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , , -Prompt, Updates, Close your files please, Timeout=60\r\n"
    "OLE_OA1, PackageEditor, LogInformation, 1.00.00, , 5, -after\r\n";

TEST_F(UserSideE2e, TheUserLetsTheRestartGoAheadAndTheDistributionGoesOnAfterIt) {
  WriteAgentWithDistribution(kRestartDistribution);
  StartMeter("restart");
  StartAgent();
  const pid_t before = ServicePid();
  ASSERT_GT(before, 0);
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(Logged("WA03026I->before"));
  // The meter was asked, the station restarted: the service stopped and started again.
  ASSERT_TRUE(RestartDone())
      << RestartOutput() << ReadText(kLog);
  EXPECT_NE(MeterLog().find("PromptExit: [Updates] Close your files please wait 60 s: restart now"), std::string::npos)
      << MeterLog();
  const std::string restart = RestartOutput();
  EXPECT_NE(restart.find("restart: stopped service " + std::string(kServiceName)), std::string::npos) << restart;
  EXPECT_NE(restart.find("boot: started service " + std::string(kServiceName)), std::string::npos) << restart;
  ASSERT_TRUE(Listening());
  EXPECT_NE(ServicePid(), before);
  EXPECT_EQ(ReadText(kLog).find("after"), std::string::npos);
  // The restart line counted as done before the restart: the next run goes on after it.
  EXPECT_FALSE(LiveLineHas("RestartSystem"));
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(Logged("WA03026I->after")) << ReadText(kLog);
  EXPECT_EQ(CountOf(MeterLog(), "PromptExit:"), 1u) << MeterLog();
  EXPECT_EQ(CountOf(ReadText(kLog), "WA03026I->before"), 1u) << ReadText(kLog);
  // The distribution succeeded: the manager has its status report with outcome 0, once.
  ExpectReportedOnce(kSucceeded);
}

TEST_F(UserSideE2e, TheUserPostponingKeepsTheLineAndNothingRestarts) {
  WriteAgentWithDistribution(kRestartDistribution);
  StartMeter("postpone");
  StartAgent();
  const pid_t before = ServicePid();
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return MeterLog().find("postponed") != std::string::npos; }, kWaitMs)) << MeterLog();
  // The run has ended (the listener answers a status enquiry) without a restart.
  ASSERT_TRUE(Logged("WA03026I->before"));
  ASSERT_TRUE(WaitUntil([&] { return ReadText(kLog).find("Script processing") != std::string::npos ||
                                     Event(41).exitCode == 0; }, kWaitMs));
  EXPECT_TRUE(LiveLineHas("RestartSystem")) << ReadText(kAgentScript);
  EXPECT_EQ(RestartOutput(), "");
  EXPECT_EQ(ServicePid(), before);
  EXPECT_EQ(ReadText(kLog).find("after"), std::string::npos);
  // Asked again at the next run, the user lets it go ahead this time.
  SetMeterAnswer("restart");
  ASSERT_TRUE(StartRun([&] { return CountOf(MeterLog(), "PromptExit:") >= 2; })) << MeterLog();
  ASSERT_TRUE(RestartDone())
      << ReadText(kLog);
  EXPECT_EQ(CountOf(MeterLog(), "PromptExit:"), 2u) << MeterLog();
  // Nothing was reported while the line waited; after the restart the distribution ends.
  EXPECT_TRUE(StatusReports().empty());
  ASSERT_TRUE(Listening());
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(Logged("WA03026I->after")) << ReadText(kLog);
  ExpectReportedOnce(kSucceeded);
}

TEST_F(UserSideE2e, WithoutAMeterTheRestartGoesAhead) {
  WriteAgentWithDistribution(kRestartDistribution);
  StartAgent();
  const pid_t before = ServicePid();
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(RestartDone())
      << ReadText(kLog);
  ASSERT_TRUE(Listening());
  EXPECT_NE(ServicePid(), before);
  EXPECT_EQ(MeterLog(), "");
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(Logged("WA03026I->after")) << ReadText(kLog);
  ExpectReportedOnce(kSucceeded);
}

const char kUserDistribution[] =
    "OLE_OA1, SystemEditor, WinExec, 1.00.00, , , -C:\\APP\\TOOL.EXE /user\r\n"
    "OLE_OA1, PackageEditor, LogInformation, 1.00.00, , 4, -done\r\n";

void UserSideE2e::RunTheUsersLine(std::string* meter) {
  WriteAgentWithDistribution(kUserDistribution);
  StartMeter("restart");
  StartAgent();
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(Logged("WA03026I->done"));
  ASSERT_TRUE(WaitUntil([&] { return PeerLog().find("C:\\APP\\TOOL.EXE\tstart\tC:\\APP\\TOOL.EXE /user") !=
                                     std::string::npos; }, kWaitMs))
      << MeterLog() << ReadText(kLog);
  ASSERT_TRUE(WaitUntil([&] { return MeterLog().find(" line(s) run, ") != std::string::npos; }, kWaitMs)) << MeterLog();
  *meter = MeterLog();
}

TEST_F(UserSideE2e, AWinExecLineRunsInTheUsersContextThroughTheMeter) {
  std::string meter;
  ASSERT_NO_FATAL_FAILURE(RunTheUsersLine(&meter));
  const std::string user = win::Station()->userName;
  EXPECT_NE(meter.find("UserDist: distribution D42 Office (Immediate) for " + user), std::string::npos) << meter;
  EXPECT_NE(meter.find("WinExec C:\\APP\\TOOL.EXE /user as " + user + ": 33"), std::string::npos) << meter;
  EXPECT_NE(meter.find("1 line(s) run, 0 failed"), std::string::npos) << meter;
  EXPECT_NE(ReadText(kUserScript).find("Office, (Immediate)"), std::string::npos);
  EXPECT_FALSE(Exists("C:\\DESKWARD\\WSAGENT.UTP"));
  // The program did not run in the agent's own context.
  EXPECT_EQ(CountOf(PeerLog(), "C:\\APP\\TOOL.EXE\tstart"), 1u) << PeerLog();
  ExpectReportedOnce(kSucceeded);
}

TEST_F(UserSideE2e, AFileInUseIsReplacedAtTheSimulatedRestart) {
  // A running program holds its file: the new one waits under a temporary name for the restart.
  InstallProgram("kbhook32", "C:\\APP\\HELD.EXE");
  testsupport::StartProgram({Host("C:\\APP\\HELD.EXE")}, {m_dir + "/held", {}, {}, false});
  ASSERT_TRUE(WaitUntil([&] { return PeerLog().find("C:\\APP\\HELD.EXE\tstart") != std::string::npos; }, kWaitMs));
  WriteText("C:\\NEW\\HELD.EXE", "the new version");
  WriteAgentWithDistribution(
      "OLE_OA1, SystemEditor, UpdateFileInUse, 1.00.00, , , -C:\\NEW\\HELD.EXE, C:\\APP\\HELD.EXE\r\n"
      "OLE_OA1, PackageEditor, LogInformation, 1.00.00, , 4, -next\r\n");
  StartMeter("restart");
  StartAgent();
  const pid_t before = ServicePid();
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(Logged("WA03026I->next"));
  ASSERT_TRUE(RestartDone())
      << ReadText(kLog);
  const std::string restart = RestartOutput();
  EXPECT_NE(restart.find("restart: stopped service " + std::string(kServiceName)), std::string::npos) << restart;
  EXPECT_NE(restart.find("boot: pending move: moved C:\\APP\\HELD.EX~ to C:\\APP\\HELD.EXE"), std::string::npos)
      << restart;
  EXPECT_TRUE(ReadText("C:\\APP\\HELD.EXE") == "the new version");  // (not printed: a program)
  EXPECT_NE(restart.find("restart: ended program"), std::string::npos) << restart;
  EXPECT_FALSE(Exists("C:\\APP\\HELD.EX~"));
  ASSERT_TRUE(Listening());
  EXPECT_NE(ServicePid(), before);
  // The restart came at the distribution's end without asking ("Now"); after it the distribution ends.
  EXPECT_EQ(CountOf(MeterLog(), "PromptExit"), 0u) << MeterLog();
  EXPECT_TRUE(StatusReports().empty());
  ASSERT_EQ(Event(38).exitCode, 0);
  ExpectReportedOnce(kSucceeded);
  EXPECT_EQ(CountOf(ReadText(kLog), "WA03026I->next"), 1u);
}

// Two distributions authored at the manager, one of which restarts the station in its middle
// (the parameter: the first one does), and a busy manager at the first report.
class UserSideBusyManagerE2e : public UserSideE2e, public ::testing::WithParamInterface<bool> {
 protected:
  std::vector<std::string> ManagerOptions() const override { return {"--busy", "1"}; }
};

TEST_P(UserSideBusyManagerE2e, DistributionsAuthoredAtTheManagerAreReportedOnceEachAcrossTheRestart) {
  const bool restartFirst = GetParam();
  const char kPlain[] = "OLE_OA1, PackageEditor, LogInformation, 1.00.00, , 6, -single\r\n";
  // A station with nothing to run; the operator queues the two in its master copy.
  WriteAgentAndMaster("");
  ASSERT_EQ(InsertDistribution(kMaster, "D41", "First", restartFirst ? kRestartDistribution : kPlain).exitCode, 0);
  ASSERT_EQ(InsertDistribution(kMaster, "D42", "Second", restartFirst ? kPlain : kRestartDistribution).exitCode, 0);
  StartMeter("restart");
  StartAgent();
  const pid_t before = ServicePid();
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(Logged("WA03026I->before"));
  ASSERT_TRUE(RestartDone())
      << RestartOutput() << ReadText(kLog);
  ASSERT_TRUE(Listening());
  EXPECT_NE(ServicePid(), before);
  const std::string first = "First, D41, WS17, WS17, FLEETMGR, 0, 0, 0";
  if (restartFirst) {
    EXPECT_TRUE(StatusReports().empty());
  } else {
    // The first ended before the restart; its report met the busy manager and waited in the
    // queue while the service stopped and started.
    EXPECT_EQ(StatusReports(), std::vector<std::string>{"2\t" + first});
    EXPECT_NE(ReadText(kQueue).find("StatusDatabase, " + first), std::string::npos) << ReadText(kQueue);
  }
  // The run after the restart ends the one that restarted (the first's report meeting the busy
  // manager then, and the second fetched from the master after it), and the second's end sends
  // what the queue holds.
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(Logged(restartFirst ? "WA03026I->single" : "WA03026I->after")) << ReadText(kLog);
  ExpectReports({"2\t" + first, "0\t" + first, "0\tSecond, D42, WS17, WS17, FLEETMGR, 0, 0, 0"});
  const std::string log = ReadText(kLog);
  for (const char* line : {"WA03026I->before", "WA03026I->after", "WA03026I->single"})
    EXPECT_EQ(CountOf(log, line), 1u) << line << "\n" << log;
  EXPECT_EQ(CountOf(MeterLog(), "PromptExit:"), 1u) << MeterLog();
}

INSTANTIATE_TEST_SUITE_P(Orders, UserSideBusyManagerE2e, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& order) {
                           return std::string(order.param ? "RestartInTheFirst" : "RestartInTheSecond");
                         });

// The same user's side on a 95-family station: the agent is a RunServices process, the meter a
// window that gets WM_COPYDATA.
class UserSide95E2e : public UserSideE2e {
 protected:
  void Configure(win::StationConfig& cfg) override {
    UserSideE2e::Configure(cfg);
    cfg.family = win::Family::Win95;
  }
  bool IsNt() const override { return false; }
};

TEST_F(UserSide95E2e, AWinExecLineReachesTheMeterWindow) {
  std::string meter;
  ASSERT_NO_FATAL_FAILURE(RunTheUsersLine(&meter));
  EXPECT_NE(meter.find("window Vantorix Application Meter"), std::string::npos) << meter;
  EXPECT_NE(meter.find("UserDist: distribution D42 Office (Immediate) for " + win::Station()->userName),
            std::string::npos)
      << meter;
  EXPECT_NE(meter.find("1 line(s) run, 0 failed"), std::string::npos) << meter;
  ExpectReportedOnce(kSucceeded);
}

TEST_F(UserSide95E2e, ThePromptGoesThroughTheWindow) {
  WriteAgentWithDistribution(kRestartDistribution);
  StartMeter("postpone");
  StartAgent();
  const pid_t before = ServicePid();
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return MeterLog().find("postponed") != std::string::npos; }, kWaitMs)) << MeterLog();
  ASSERT_TRUE(Listening());
  EXPECT_TRUE(LiveLineHas("RestartSystem"));
  EXPECT_EQ(RestartOutput(), "");
  SetMeterAnswer("restart");
  ASSERT_TRUE(StartRun([&] { return CountOf(MeterLog(), "PromptExit:") >= 2; })) << MeterLog();
  ASSERT_TRUE(RestartDone())
      << ReadText(kLog);
  EXPECT_NE(RestartOutput().find("restart: ended service process"), std::string::npos) << RestartOutput();
  ASSERT_TRUE(Listening());
  EXPECT_NE(ServicePid(), before);
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(Logged("WA03026I->after")) << ReadText(kLog);
  ExpectReportedOnce(kSucceeded);
}

TEST_F(UserSide95E2e, ADistributionThatAsksForARestartOnEveryRunStopsAfterTheLimit) {
  // A replacement that can never be made: WININIT.INI [rename] keeps it, and every run after the
  // restart finds the restart still needed.
  WriteText("C:\\WINDOWS\\WININIT.INI", "[rename]\r\nC:\\APP\\X.DLL=C:\\APP\\MISSING.DL~\r\n");
  WriteAgentWithDistribution("OLE_OA1, PackageEditor, LogInformation, 1.00.00, , 4, -once\r\n");
  StartAgent();
  int restarts = 0;
  for (int run = 0; run < 6 && ReadText(kLog).find("without progress") == std::string::npos; ++run) {
    const pid_t before = ServicePid();
    ASSERT_EQ(Event(38).exitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return ReadText(kLog).find("without progress") != std::string::npos ||
                                       (ServicePid() != before && ServicePid() > 0); }, kRestartWaitMs))
        << ReadText(kLog);
    if (ReadText(kLog).find("without progress") != std::string::npos) break;
    ++restarts;
    ASSERT_TRUE(Listening());
  }
  EXPECT_EQ(restarts, 3);
  EXPECT_NE(ReadText(kLog).find("Distribution D42 asked for a restart 3 times in a row without progress; it is not "
                                "restarted again."),
            std::string::npos)
      << ReadText(kLog);
  // The next run ends the distribution, reported as failed, and no restart follows. (The run that
  // refused may still be ending.)
  const pid_t last = ServicePid();
  ASSERT_TRUE(StartRun([&] { return !StatusReports().empty(); })) << ReadText(kQueue) << ReadText(kLog);
  ExpectReportedOnce(kFailed);
  EXPECT_EQ(ServicePid(), last);
  EXPECT_EQ(CountOf(ReadText(kLog), "WA03026I->once"), 1u);
}

}  // namespace
}  // namespace e2e
