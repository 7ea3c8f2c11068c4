// The agent program as a service in a fresh station: install, boot, control codes, stop, remove,
// the version box, the foreground run, and the 95 family's RunServices path.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "platform/eventlog.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/station.h"
#include "tests/e2e/agent_installation.h"
#include "tests/support/host_files.h"
#include "tests/support/process_reaper.h"
#include "tests/support/program_run.h"
#include "tests/support/station_test.h"

namespace {

using testsupport::WaitUntil;

// The same name serves as service name, event source, value name under the 95 family's Run keys
// and start of the agent's printed lines, so the expected texts below change with it.
const char kName[] = "Vantorix Workstation Service";
const char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\Vantorix Workstation Service";
const char kAgent[] = "C:\\DESKWARD\\DESKWD32.EXE";
// Bounds each wait on its own, so a test with several waits can take a multiple of this before it
// fails.
constexpr int kWaitMs = 30000;

using testsupport::ProgramRun;

// Fixture for tests that drive real processes from outside. SetUp puts the agent into a new
// station, Program and Agent run one command to its end and collect its output, and the small
// helpers then read the service state, registry and event log directly through the win calls, so
// what a command prints is checked against what it did.
class ServiceE2eTest : public testsupport::StationTest {
 protected:
  void Configure(win::StationConfig& cfg) override { cfg.messageBoxFile = m_root + "/boxes.txt"; }

  void SetUp() override {
    StationTest::SetUp();
    // A failed assertion here ends SetUp, and gtest then skips the test body, so no test runs
    // without the agent in place.
    ProgramRun r = Program({testsupport::BinaryDir() + "/station", "install-program", testsupport::BinaryDir() + "/deskward",
                     kAgent});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // What the agent needs to start and keep running.
    for (const auto& [path, bytes] : e2e::AgentInstallationFiles({})) WriteText(path, bytes);
  }

  // Starts a host program in a process group of its own; its output goes to files of the test.
  pid_t Start(const std::vector<std::string>& args) {
    // The path given here is the one Program collects from, and each run uses it again. Take what
    // you need from one result before relying on the files for the next.
    return testsupport::StartProgram(args, {m_root + "/run", {}, {}, true});
  }

  ProgramRun Program(const std::vector<std::string>& args) {
    // The wait is an argument of CollectRun, so the program has ended before its output is read.
    return testsupport::CollectRun(testsupport::ProcessReaper::WaitExit(Start(args), kWaitMs), m_root + "/run");
  }

  // The text goes over as a single argument even when it has blanks in it; "-D /Q" is one
  // argument, not two.
  ProgramRun Agent(const std::string& arg) { return Program({Host(kAgent), arg}); }

  // Gives 0 when the service is missing or cannot be queried. No service state has that value, so
  // a wait for SERVICE_STOPPED is not satisfied by a service that was removed.
  win::DWORD State() {
    win::ServiceHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_CONNECT));
    win::ServiceHandle service(win::OpenServiceA(manager.get(), kName, win::SERVICE_QUERY_STATUS));
    win::SERVICE_STATUS status;
    return service && win::QueryServiceStatus(service.get(), &status) ? status.dwCurrentState : 0;
  }

  // False means either that the service could not be opened or that the control was refused; the
  // returned status is dropped.
  bool Control(win::DWORD code) {
    win::ServiceHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_ALL_ACCESS));
    win::ServiceHandle service(win::OpenServiceA(manager.get(), kName, win::SERVICE_ALL_ACCESS));
    win::SERVICE_STATUS status;
    return service && win::ControlService(service.get(), code, &status);
  }

  // Keeps the log's order and leaves out other sources. Tests compare the whole list, so an extra,
  // missing or misplaced event fails them.
  std::vector<win::DWORD> EventIds() {
    std::vector<win::DWORD> ids;
    for (const win::EventRecord& r : win::ReadEventLog())
      if (r.source == kName) ids.push_back(r.eventId);
    return ids;
  }

  // Any error from the open counts as absent, not just a missing key.
  bool KeyExists(const std::string& path) {
    win::RegKey key;
    return win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, path, 0, win::KEY_READ, key.put()) == 0;
  }

  // Runs a program with its standard output and error on one pipe, as `out=$(program)` does, and
  // reads until the pipe ends (bounded): ended is false when something the program started holds it.
  struct PipedRun {
    // Set when read reports the end of the pipe or an error; it stays false on a timeout or when
    // no pipe could be made.
    bool ended = false;
    std::string output;
    int exitCode = -1;
  };
  PipedRun RunThroughPipe(const std::vector<std::string>& argv) {
    int out[2];
    PipedRun run;
    // Both ends are inherited across exec under their own numbers as well as through 1 and 2. A
    // service started by the program therefore holds the pipe if it keeps any copy of the write
    // end.
    if (::pipe(out) != 0) return run;
    std::vector<std::string> args = argv;
    // These pointers lead into the strings of args, which must stay unchanged until the child has
    // called execv.
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The end of the pipe can only be seen because the parent has closed its own write end.
    // Otherwise the loop would run to the deadline even after every other writer had gone.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
         !run.ended && std::chrono::steady_clock::now() < deadline;) {
      pollfd p{out[0], POLLIN, 0};
      // Short polls let the deadline be checked while nothing arrives. A closed pipe also wakes
      // poll, and the read then returns 0.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) run.ended = true;
      else run.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // Has its own time limit after the pipe loop, so one call can take up to about twice kWaitMs.
    run.exitCode = testsupport::ProcessReaper::WaitExit(pid, kWaitMs);
    return run;
  }

  // Events the manager logs about a service carry its own source name, so EventIds does not
  // include them.
  std::vector<win::EventRecord> ManagerEvents() {
    std::vector<win::EventRecord> out;
    for (const win::EventRecord& r : win::ReadEventLog())
      if (r.source == "Service Control Manager") out.push_back(r);
    return out;
  }

  // True once the process catches SIGTERM, so a signal sent now reaches the agent's handler.
  static bool CatchesSigterm(pid_t pid) {
    // A process that has gone has no such file, so the answer is false and the caller's wait runs
    // out.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
      // SigCgt is a hexadecimal mask in which signal n has bit n-1. SIGTERM is 15, so a mask of
      // 4000 shifted right by 14 gives 1. The label takes 7 characters, and stoull skips the tab
      // after it.
      if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
  }

  testsupport::ProcessReaper m_reaper;
};

// One service life from start to end. The steps build on each other: the event list grows from
// {100} to {100, 106, 108, 101}, and each check expects everything logged before it.
TEST_F(ServiceE2eTest, InstallBootControlStopAndRemoveOnNt) {
  ProgramRun r = Agent("-i");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Vantorix Workstation Service installed\n");
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_LOCAL_MACHINE, kServiceKey, "ImagePath"), kAgent);
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::string(kName),
                      "EventMessageFile"),
            kAgent);
  // The hook is appended to the shell entry after a comma; removal has to restore the plain
  // "Explorer.exe" checked further down.
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Shell"),
            "Explorer.exe,C:\\DESKWARD\\KBHOOK32.EXE");
  ASSERT_EQ(EventIds(), std::vector<win::DWORD>{100});
  EXPECT_EQ(win::ReadEventLog().back().strings, std::vector<std::string>{kName});

  // The counter's start value comes from the Parameters key when the service initialises.
  win::RegKey params;
  // This must be written before the boot below, because a later change would not reach the running
  // service. This "Start" lies under Parameters and is not the service's own start type.
  ASSERT_EQ(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, std::string(kServiceKey) + "\\Parameters", params.put()), 0);
  ASSERT_EQ(win::RegSetDword(params.get(), "Start", 7), 0);

  r = Program({testsupport::BinaryDir() + "/station", "boot"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(WaitUntil([&] { return State() == win::SERVICE_RUNNING; }, kWaitMs));

  // Codes from 128 to 255 are left to the service. After this one the counter is found in
  // Status\Current, still at the 7 set above. It is read without a wait, so the value has to be
  // there when ControlService returns.
  ASSERT_TRUE(Control(128));
  win::RegKey status;
  win::DWORD current = 0;
  ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, std::string(kServiceKey) + "\\Status", 0, win::KEY_READ,
                              status.put()),
            0);
  ASSERT_EQ(win::RegQueryDword(status.get(), "Current", &current), 0);
  EXPECT_EQ(current, 7u);
  ASSERT_TRUE(Control(129));
  // The list is read only after both codes, so this check does not tell which step logged 106.
  EXPECT_EQ(EventIds(), (std::vector<win::DWORD>{100, 106}));

  r = Agent("-x");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Vantorix Workstation Service stopped.\n");
  ASSERT_TRUE(WaitUntil([&] { return State() == win::SERVICE_STOPPED; }, kWaitMs));
  EXPECT_EQ(EventIds(), (std::vector<win::DWORD>{100, 106, 108}));

  r = Agent("-u");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Vantorix Workstation Service removed. (You must delete the file (C:\\DESKWARD\\DESKWD32.EXE) yourself.)\n");
  EXPECT_EQ(EventIds(), (std::vector<win::DWORD>{100, 106, 108, 101}));
  // The Parameters and Status subkeys must not keep the service key alive.
  EXPECT_FALSE(KeyExists(kServiceKey));
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Shell"),
            "Explorer.exe");

  r = Agent("-v");
  EXPECT_EQ(r.exitCode, 0);
  const std::string box = "[Vantorix Workstation Service Version 1.0] The service is not installed\n";
  // The box text appears both on standard error and in the station's box file, as the title in
  // brackets followed by the message.
  EXPECT_EQ(r.err, box);
  EXPECT_EQ(testsupport::ReadHostFile(m_root + "/boxes.txt"), box);
  r = Agent("-u");
  EXPECT_EQ(r.out, "Vantorix Workstation Service is not installed\n");
}

TEST_F(ServiceE2eTest, ReinstallStartsAndKeepsOneHookEntry) {
  ASSERT_EQ(Agent("-i").exitCode, 0);
  ProgramRun r = Agent("-r");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Vantorix Workstation Service installed\nVantorix Workstation Service started.\n");
  // Checked without a wait: once "started." is printed, the service must already be running.
  EXPECT_EQ(State(), win::SERVICE_RUNNING);
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Shell"),
            "Explorer.exe,C:\\DESKWARD\\KBHOOK32.EXE");
  r = Agent("-v");
  EXPECT_EQ(r.err, "[Vantorix Workstation Service Version 1.0] The service is currently installed\n");
  // Removing a running service stops it first.
  r = Agent("-i");
  EXPECT_EQ(r.out, "Vantorix Workstation Service installed\n");
  // Installing with -i registers the service but does not start it, so the new registration
  // settles at stopped.
  ASSERT_TRUE(WaitUntil([&] { return State() == win::SERVICE_STOPPED; }, kWaitMs));
  // The first -i logs 100, -r logs 101 and 100, and the last -i logs 108 for the stop, then 101
  // and 100. A stop logged after the removal would change the order.
  EXPECT_EQ(EventIds(), (std::vector<win::DWORD>{100, 101, 100, 108, 101, 100}));
}

TEST_F(ServiceE2eTest, ReinstallingARunningServiceStartsTheNewRegistration) {
  ASSERT_EQ(Agent("-i").exitCode, 0);
  ASSERT_EQ(Program({testsupport::BinaryDir() + "/station", "service", "start", kName}).exitCode, 0);
  // From the second round on, the service being replaced is the one the round before started, so
  // the old process has to give way to the new one each time.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ProgramRun r = Agent("-r");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Vantorix Workstation Service installed\nVantorix Workstation Service started.\n");
    EXPECT_EQ(State(), win::SERVICE_RUNNING);
    EXPECT_TRUE(r.err.empty()) << r.err;  // no "could not be started" box
  }
}

TEST_F(ServiceE2eTest, ServiceCommandsDoNotHoldTheCallersOutput) {
  const std::string station = testsupport::BinaryDir() + "/station";
  PipedRun run = RunThroughPipe({Host(kAgent), "-r"});
  // A service that inherited the pipe would keep it open after the command itself had ended, and a
  // shell's `$(...)` would hang in the same way. Here that shows as ended being false after the
  // time limit.
  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "Vantorix Workstation Service installed\nVantorix Workstation Service started.\n");
  EXPECT_EQ(State(), win::SERVICE_RUNNING);
  // Stopping first makes the start below launch a new process, so the tool's own start is tested
  // as well as the agent's -r.
  run = RunThroughPipe({station, "service", "stop", kName});
  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.output, "Vantorix Workstation Service: stopped\n");
  run = RunThroughPipe({station, "service", "start", kName});
  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.output, "Vantorix Workstation Service: started\n");
  EXPECT_TRUE(WaitUntil([&] { return State() == win::SERVICE_RUNNING; }, kWaitMs));
  // With the caller's output released, the service has a file of its own for what it writes.
  EXPECT_EQ(::access(win::ServiceOutputPath(kName).c_str(), F_OK), 0);
}

TEST_F(ServiceE2eTest, AKilledServiceEndedAbnormally) {
  ASSERT_EQ(Agent("-i").exitCode, 0);
  const std::string station = testsupport::BinaryDir() + "/station";
  ASSERT_EQ(Program({station, "service", "start", kName}).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return State() == win::SERVICE_RUNNING; }, kWaitMs));
  m_reaper.KillAll();  // the agent is the only process left
  ProgramRun r = Program({station, "service", "list"});
  EXPECT_NE(r.out.find("automatic stopped"), std::string::npos) << r.out;
  win::ServiceHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_CONNECT));
  win::ServiceHandle service(win::OpenServiceA(manager.get(), kName, win::SERVICE_QUERY_STATUS));
  win::SERVICE_STATUS status;
  ASSERT_TRUE(win::QueryServiceStatus(service.get(), &status));
  EXPECT_EQ(status.dwCurrentState, win::SERVICE_STOPPED);
  // The exit code tells a killed process from an orderly stop, since the state is SERVICE_STOPPED
  // in both cases.
  EXPECT_EQ(status.dwWin32ExitCode, win::ERROR_PROCESS_ABORTED);
  std::vector<win::EventRecord> events = ManagerEvents();
  // The list command and the status query have both looked at the dead service by now, yet its end
  // may be logged only once.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventId, 7034u);
  EXPECT_EQ(events[0].type, win::EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].strings, std::vector<std::string>{kName});
  // A stop request is no abnormal end.
  ASSERT_EQ(Program({station, "service", "start", kName}).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return State() == win::SERVICE_RUNNING; }, kWaitMs));
  ASSERT_EQ(Program({station, "service", "stop", kName}).exitCode, 0);
  // The handle opened before the restart still refers to the same registration. The new run must
  // have replaced the earlier abnormal exit code with 0.
  ASSERT_TRUE(win::QueryServiceStatus(service.get(), &status));
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  EXPECT_EQ(ManagerEvents().size(), 1u);
}

TEST_F(ServiceE2eTest, TheStationToolStartsControlsAndStopsAService) {
  ASSERT_EQ(Agent("-i").exitCode, 0);
  const std::string station = testsupport::BinaryDir() + "/station";
  ProgramRun r = Program({station, "service", "start", kName});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Vantorix Workstation Service: started\n");
  ASSERT_TRUE(WaitUntil([&] { return State() == win::SERVICE_RUNNING; }, kWaitMs));
  r = Program({station, "service", "list"});
  EXPECT_NE(r.out.find("automatic running"), std::string::npos) << r.out;
  r = Program({station, "service", "control", kName, "128"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Vantorix Workstation Service: running\n");
  // 100 is neither a standard control nor in the range from 128 to 255, so it is refused with 87,
  // the invalid parameter error.
  r = Program({station, "service", "control", kName, "100"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("error 87"), std::string::npos) << r.err;
  r = Program({station, "service", "stop", kName});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Vantorix Workstation Service: stopped\n");
  // No wait here: the tool may report "stopped" only once the state has been reached.
  EXPECT_EQ(State(), win::SERVICE_STOPPED);
  r = Program({station, "service", "start", "No Such Service"});
  EXPECT_EQ(r.exitCode, 1);
  // 1060 is the system error for a service that does not exist.
  EXPECT_NE(r.err.find("error 1060"), std::string::npos) << r.err;
  r = Program({station, "install-program", testsupport::BinaryDir() + "/deskward", "Q:\\X.EXE"});
  // SetUp depends on this nonzero exit code to notice that the agent could not be installed.
  EXPECT_EQ(r.exitCode, 1);
}

TEST_F(ServiceE2eTest, ForegroundRunEndsOnSigterm) {
  pid_t pid = Start({Host(kAgent), "-D"});
  // Before the handler is in place SIGTERM would kill the process by default, and the exit code of
  // 0 expected below would not come about.
  ASSERT_TRUE(WaitUntil([&] { return CatchesSigterm(pid); }, kWaitMs));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(testsupport::ProcessReaper::WaitExit(pid, kWaitMs), 0);
}

TEST_F(ServiceE2eTest, OutsideTheManagerTheDispatcherEndsQuietly) {
  for (const char* line : {"", "-D /Q", "/I C:\\DESKWARD\\INST32.INI"}) {
    SCOPED_TRACE(line);
    // An empty line has to mean no argument at all; Agent("") would pass one empty argument
    // instead.
    ProgramRun r = *line ? Agent(line) : Program({Host(kAgent)});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(EventIds().empty());
}

class OrdinaryUserE2eTest : public ServiceE2eTest {
 protected:
  // Replaces the base Configure without calling it, so no message box file is set here. Only the
  // named account is an administrator, which leaves the user running the test without the right to
  // install.
  void Configure(win::StationConfig& cfg) override { cfg.administrators = std::vector<std::string>{"Administrator"}; }
};

TEST_F(OrdinaryUserE2eTest, InstallWithoutTheRightAsksTheManagerAndFails) {
  ProgramRun r = Agent("-i");
  // The exit code is 0 even though the installation fails; the failure shows in the printed text,
  // the log and the missing key.
  EXPECT_EQ(r.exitCode, 0);
  // Searching backwards from position 0 matches only at the start, which leaves the error number
  // after the prefix open.
  EXPECT_EQ(r.out.rfind("Vantorix Workstation Service failed to install. Error ", 0), 0u) << r.out;
  EXPECT_NE(ReadText("C:\\DESKWARD\\WSAGENT.LOG").find("WA04068"), std::string::npos);
  EXPECT_FALSE(KeyExists(kServiceKey));
}

class Win95E2eTest : public ServiceE2eTest {
 protected:
  void Configure(win::StationConfig& cfg) override { cfg.family = win::Family::Win95; }
};

// There is no service manager state to ask for on this family, so the test follows the agent
// through the list of service processes and its process id.
TEST_F(Win95E2eTest, RunServicesStartsAServiceProcessThatSigtermEnds) {
  ProgramRun r = Agent("-i");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Vantorix Workstation Service installed\n");
  const std::string cv = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  // The agent goes under RunServices and the hook under Run, both with the service's name as value
  // name. Removal has to clear the two separately.
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_LOCAL_MACHINE, cv + "\\RunServices", kName), kAgent);
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_LOCAL_MACHINE, cv + "\\Run", kName), "C:\\DESKWARD\\KBHOOK32.EXE");
  EXPECT_TRUE(EventIds().empty());

  r = Program({testsupport::BinaryDir() + "/station", "boot"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(WaitUntil([] { return !win::ListServiceProcesses95().empty(); }, kWaitMs));
  // Taking the first entry relies on the wait above having found the list not empty.
  const win::ServiceProcess95 agent = win::ListServiceProcesses95()[0];
  EXPECT_EQ(agent.program, kAgent);
  r = Program({testsupport::BinaryDir() + "/station", "service", "list"});
  EXPECT_NE(r.out.find("service process " + std::to_string(agent.processId)), std::string::npos) << r.out;

  r = Agent("-x");
  // Despite this message the process is still there: the wait below must find it catching SIGTERM,
  // and the signal is what ends it.
  EXPECT_EQ(r.out, "Vantorix Workstation Service stopped.\n");
  const pid_t pid = static_cast<pid_t>(agent.processId);
  ASSERT_TRUE(WaitUntil([&] { return CatchesSigterm(pid); }, kWaitMs));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(testsupport::ProcessReaper::WaitExit(pid, kWaitMs), 0);
  // A clean exit takes the service-process record along.
  EXPECT_NE(::access(win::StationPath("scm/rsp-" + std::to_string(pid)).c_str(), F_OK), 0);

  r = Agent("-u");
  EXPECT_EQ(r.out, "Vantorix Workstation Service removed. (You must delete the file (C:\\DESKWARD\\DESKWD32.EXE) yourself.)\n");
  // "<no value>" is the text RegistryString gives for a value that is not there.
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_LOCAL_MACHINE, cv + "\\RunServices", kName), "<no value>");
  EXPECT_EQ(testsupport::RegistryString(win::HKEY_LOCAL_MACHINE, cv + "\\Run", kName), "<no value>");
}

}  // namespace
