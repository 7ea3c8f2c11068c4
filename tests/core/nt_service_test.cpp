// The service frame without the control manager: the handler's table, ServiceMain and Initialize
// failures, events, dispatch choices per family, the base loop, and the agent service's counter.
#include "agent/core/nt_service.h"

#include <gtest/gtest.h>

#include "agent/core/agent_service.h"
#include "platform/faults.h"
#include "platform/message.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/family_test.h"

namespace {

// Drives the service classes directly and checks their state, the hooks they call, the events they
// log and the registry values they save. RecordingService appends a word to one string per hook,
// so a comparison of that string proves both which hooks ran and in what order. Handler and
// ServiceMain are called without an object and have to find the service constructed just before,
// so each case builds its own. The dispatch test runs once per platform family, because NT and the
// 95 family treat the same command line differently.
const char kParameters[] = "SYSTEM\\CurrentControlSet\\Services\\Vantorix Workstation Service\\Parameters";
const char kStatusKey[] = "SYSTEM\\CurrentControlSet\\Services\\Vantorix Workstation Service\\Status";

class RecordingService : public agent::CNTService {
 public:
  RecordingService() : CNTService("Recording Service") {}
  void Run() override { hooks += "run;"; }
  bool OnInit() override {
    hooks += "init;";
    // Initialize takes its exit code from the thread's last error, so a failing hook has to set
    // one for the test to recognise.
    if (!initOk) win::SetLastError(win::ERROR_ACCESS_DENIED);
    return initOk;
  }
  void OnStop() override { hooks += "stop;"; }
  void OnInterrogate() override { hooks += "interrogate;"; }
  void OnPause() override { hooks += "pause;"; }
  void OnContinue() override { hooks += "continue;"; }
  void OnShutdown() override { hooks += "shutdown;"; }
  bool OnUserControl(win::DWORD control) override {
    hooks += "user " + std::to_string(control) + ";";
    // Accepting 200 alone lets the table show both outcomes of a user-defined code.
    return control == 200;
  }
  // Puts the object into the running state without ServiceMain, which cannot get that far outside
  // the control manager.
  void SetRunning() {
    m_running = 1;
    m_status.dwCurrentState = win::SERVICE_RUNNING;
  }
  // Stores the line where StartDispatcher looks for it, in place of a real process command line.
  void Keep(const std::string& line) { m_commandLine = line; }

  std::string hooks;
  bool initOk = true;
};

std::vector<win::DWORD> EventIds(const std::string& source) {
  std::vector<win::DWORD> ids;
  for (const win::EventRecord& r : win::ReadEventLog())
    if (r.source == source) ids.push_back(r.eventId);
  return ids;
}

class NtServiceTest : public testsupport::StationTest {};

TEST_F(NtServiceTest, HandlerCallsTheHooksAndReportsWhatItDoesNotHandle) {
  // Stop and shutdown both clear the running flag, leave the state at stop pending and log event
  // 108. Pause and continue call their hooks but do not change the state. Codes such as 129 and
  // 200 reach OnUserControl, and event 106 follows if it returns false; 0, 6 and 127 are logged as
  // 106 without any hook.
  struct Row {
    int n;
    win::DWORD code;
    const char* hooks;
    bool running;
    win::DWORD state;
    std::vector<win::DWORD> events;
  } rows[] = {
      {1, 1, "stop;", false, win::SERVICE_STOP_PENDING, {108}},
      {2, 2, "pause;", true, win::SERVICE_RUNNING, {}},
      {3, 3, "continue;", true, win::SERVICE_RUNNING, {}},
      {4, 4, "interrogate;", true, win::SERVICE_RUNNING, {}},
      {5, 5, "shutdown;", false, win::SERVICE_STOP_PENDING, {108}},
      {6, 200, "user 200;", true, win::SERVICE_RUNNING, {}},
      {7, 129, "user 129;", true, win::SERVICE_RUNNING, {106}},
      {8, 0, "", true, win::SERVICE_RUNNING, {106}},
      {9, 6, "", true, win::SERVICE_RUNNING, {106}},
      {10, 127, "", true, win::SERVICE_RUNNING, {106}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    RecordingService service;
    service.SetRunning();
    // The event log grows from row to row, so only the entries after this count belong to the
    // current one.
    const size_t before = EventIds("Recording Service").size();
    agent::CNTService::Handler(row.code);
    EXPECT_EQ(service.hooks, row.hooks);
    EXPECT_EQ(service.IsRunning(), row.running);
    EXPECT_EQ(service.Status().dwCurrentState, row.state);
    auto ids = EventIds("Recording Service");
    EXPECT_EQ(std::vector<win::DWORD>(ids.begin() + static_cast<long>(before), ids.end()), row.events);
  }
}

TEST_F(NtServiceTest, ServiceMainOutsideTheManagerReportsTheMissingHandler) {
  RecordingService service;
  // No control handler can be registered here, so ServiceMain logs event 103 and returns before
  // OnInit, which is why no hook is recorded.
  agent::CNTService::ServiceMain(0, nullptr);
  EXPECT_EQ(service.hooks, "");
  EXPECT_EQ(EventIds("Recording Service"), std::vector<win::DWORD>{103});
  EXPECT_EQ(win::ReadEventLog().back().type, win::EVENTLOG_ERROR_TYPE);
}

TEST_F(NtServiceTest, AFailedInitStopsWithTheSystemError) {
  RecordingService service;
  service.initOk = false;
  EXPECT_FALSE(service.Initialize());
  EXPECT_EQ(service.Status().dwCurrentState, win::SERVICE_STOPPED);
  EXPECT_EQ(service.Status().dwWin32ExitCode, win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(EventIds("Recording Service"), std::vector<win::DWORD>{104});
  // The same object can be initialized again after a failure, and the state then moves from
  // stopped to running.
  service.initOk = true;
  EXPECT_TRUE(service.Initialize());
  EXPECT_EQ(service.Status().dwCurrentState, win::SERVICE_RUNNING);
}

TEST_F(NtServiceTest, EventsCarryTheTextsThatArePresent) {
  RecordingService service;
  // The null text in the middle is left out instead of being stored as an empty string, so three
  // moves up to second place.
  service.ReportServiceEvent(win::EVENTLOG_INFORMATION_TYPE, 100, "one", nullptr, "three");
  service.ReportServiceEvent(win::EVENTLOG_ERROR_TYPE, 106);
  auto log = win::ReadEventLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].strings, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(log[0].category, 0);
  EXPECT_TRUE(log[1].strings.empty());
}

TEST_F(NtServiceTest, LongServiceNamesAreCut) {
  // 80 characters are cut to 63.
  agent::CNTService service(std::string(80, 'n'));
  EXPECT_EQ(service.ServiceName(), std::string(63, 'n'));
}

TEST_F(NtServiceTest, TheBaseLoopEndsOnACloseOrQuitMessage) {
  for (win::UINT message : {win::WM_CLOSE, win::WM_QUIT}) {
    SCOPED_TRACE(message);
    // Both messages are queued before the loop starts, so it never waits. The WM_USER message
    // comes first to show that an unrelated message does not end the loop.
    ASSERT_TRUE(win::PostThreadMessage(win::GetCurrentThreadId(), win::WM_USER, 0, 0));
    ASSERT_TRUE(win::PostThreadMessage(win::GetCurrentThreadId(), message, 0, 0));
    struct Runner : agent::CNTService {
      using CNTService::CNTService;
      // Run is called on the base class by name, with the running flag set first, so that the
      // final check sees the loop itself clear it.
      void Start() {
        m_running = 1;
        CNTService::Run();
      }
    } runner("Loop Service");
    runner.Start();
    EXPECT_FALSE(runner.IsRunning());
  }
}

class DispatchTest : public testsupport::FamilyTest {
 protected:
  void TearDown() override {
    agent::BatchFlag() = 0;
    // RegisterServiceProcess is a KERNEL32 export of the 95 family and is absent on NT, so it is
    // looked up at run time and skipped when missing. The process would otherwise stay registered
    // for later tests.
    auto unregister = reinterpret_cast<win::RegisterServiceProcessProc>(
        win::GetProcAddress(win::GetModuleHandle("KERNEL32"), "RegisterServiceProcess"));
    if (unregister) unregister(0, win::RSP_UNREGISTER_SERVICE);
    FamilyTest::TearDown();
  }
};

TEST_P(DispatchTest, ChoosesBetweenTheManagerAndADirectRun) {
  struct Row {
    int n;
    const char* line;
    bool debug, batch, runs, servicesProcess;
  } rows[] = {
      {1, "-D", true, false, true, false},
      {2, "D", true, false, true, false},
      {3, "-B", false, true, true, false},
      {4, "B", false, true, true, false},
      // Not the whole line: NT goes to the dispatcher, which fails outside the manager.
      {5, "-D /Q", false, false, !IsNt(), !IsNt()},
      {6, "", false, false, !IsNt(), !IsNt()},
      {7, "-d", false, false, !IsNt(), !IsNt()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // The batch flag is global and would carry over from rows 3 and 4 into those that expect it
    // clear.
    agent::BatchFlag() = 0;
    RecordingService service;
    service.Keep(row.line);
    EXPECT_EQ(service.StartDispatcher(), row.runs);
    EXPECT_EQ(service.hooks, row.runs ? "run;" : "");
    EXPECT_EQ(service.IsDebug(), row.debug);
    EXPECT_EQ(agent::BatchFlag().load() != 0, row.batch);
    EXPECT_EQ(win::ListServiceProcesses95().size(), row.servicesProcess ? 1u : 0u);
    if (!row.runs) {
      EXPECT_EQ(win::GetLastError(), win::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    }
  }
}

DESKWARD_PER_FAMILY(DispatchTest);

class AgentServiceTest : public testsupport::StationTest {
 protected:
  // Returns 0 both for a missing value and for a stored zero; present tells the two apart.
  win::DWORD Current(bool* present) {
    win::RegKey key;
    win::DWORD value = 0;
    *present = win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kStatusKey, 0, win::KEY_READ, key.put()) == 0 &&
               win::RegQueryDword(key.get(), "Current", &value) == 0;
    return value;
  }
};

TEST_F(AgentServiceTest, CounterStartsFromParametersAndCode128SavesIt) {
  // Without a Parameters key the counter starts at 0 and steps by 1.
  agent::AgentService plain;
  EXPECT_TRUE(plain.OnInit());
  EXPECT_EQ(plain.StartValue(), 0);
  EXPECT_EQ(plain.Increment(), 1);
  EXPECT_EQ(plain.CurrentValue(), 0);

  win::RegKey params;
  ASSERT_EQ(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, kParameters, params.put()), 0);
  ASSERT_EQ(win::RegSetDword(params.get(), "Start", 5), 0);
  ASSERT_EQ(win::RegSetDword(params.get(), "Inc", 3), 0);
  agent::AgentService service;
  EXPECT_TRUE(service.OnInit());
  EXPECT_EQ(service.StartValue(), 5);
  EXPECT_EQ(service.Increment(), 3);
  // One step takes the counter from 5 to 8, the value expected in the registry below.
  service.AddIncrement();
  bool present = true;
  // Code 129 is refused and must leave the Status key unwritten; code 128 is the one that saves
  // the counter.
  EXPECT_FALSE(service.OnUserControl(129));
  Current(&present);
  EXPECT_FALSE(present);
  EXPECT_TRUE(service.OnUserControl(128));
  EXPECT_EQ(Current(&present), 8u);
  EXPECT_TRUE(present);
}

TEST_F(AgentServiceTest, AStatusKeyThatCannotBeMadeWritesNothing) {
  agent::AgentService service;
  win::faults::FailNext("RegCreateKeyEx", "*\\Status", win::ERROR_ACCESS_DENIED);
  // The code still counts as handled when the key cannot be created; the failure shows only in the
  // missing value.
  EXPECT_TRUE(service.OnUserControl(128));
  bool present = true;
  Current(&present);
  EXPECT_FALSE(present);
}

}  // namespace
