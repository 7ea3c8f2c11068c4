// The service control manager: the database, real service processes and their control channels,
// rights, and the dispatcher outside the manager.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/eventlog.h"

#include "platform/registry.h"
#include "platform/service.h"
#include "platform/sysinfo.h"
#include "tests/platform/station_program.h"
#include "tests/support/family_test.h"
#include "tests/support/host_files.h"
#include "tests/support/process_reaper.h"

namespace {

using testsupport::WaitUntil;

// Where the manager keeps the entry of the service that Create makes, relative to
// HKEY_LOCAL_MACHINE. The tests read it directly to check the database without going through the
// manager.
const char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\TestService";

using ScHandle = win::ServiceHandle;

class ServiceTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    // The test binary installs itself as the service program, so a started service is a real
    // process that runs a role of this same binary.
    testprogram::InstallSelf("C:\\SVC\\TESTSVC.EXE");
  }

  // Returns a bare handle that the caller must own, which is why the tests wrap it in a ScHandle
  // at once.
  win::SC_HANDLE Manager() { return win::OpenSCManagerA("", "", win::SC_MANAGER_ALL_ACCESS); }

  // The image may carry arguments after the path, such as "slow-stop", and these select how the
  // program behaves. The service name is fixed, so a second call in one test meets the entry of
  // the first unless that was deleted.
  win::SC_HANDLE Create(win::SC_HANDLE manager, const std::string& image = "C:\\SVC\\TESTSVC.EXE",
                        win::DWORD start = win::SERVICE_DEMAND_START) {
    return win::CreateServiceA(manager, "TestService", "Test Service", win::SERVICE_ALL_ACCESS,
                               win::SERVICE_WIN32_OWN_PROCESS, start, win::SERVICE_ERROR_NORMAL, image, "", nullptr,
                               "", "", "");
  }

  // Returns 0 when the query fails. No service state has that value, so a failed query cannot pass
  // for an expected state.
  win::DWORD State(win::SC_HANDLE service) {
    win::SERVICE_STATUS s;
    return win::QueryServiceStatus(service, &s) ? s.dwCurrentState : 0;
  }

  // State changes come from another process, so a test has to poll for them. The wait gives up
  // after 20 seconds and then returns false.
  bool WaitState(win::SC_HANDLE service, win::DWORD state) {
    return WaitUntil([&] { return State(service) == state; }, 20000);
  }

  testsupport::ProcessReaper m_reaper;
};

TEST_F(ServiceTest, RunsAServiceProcessThroughStartControlAndStop) {
  ScHandle manager(Manager());
  ASSERT_NE(manager.get(), nullptr) << win::GetLastError();
  ScHandle service(Create(manager.get()));
  ASSERT_NE(service.get(), nullptr) << win::GetLastError();
  win::RegKey key;
  // The entry is read straight from the registry to show that creating a service writes its
  // settings there.
  ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kServiceKey, 0, win::KEY_READ, key.put()), 0);
  std::string image, account;
  win::DWORD type = 0, start = 0;
  EXPECT_EQ(win::RegQueryString(key.get(), "ImagePath", &image), 0);
  EXPECT_EQ(image, "C:\\SVC\\TESTSVC.EXE");
  EXPECT_EQ(win::RegQueryDword(key.get(), "Type", &type), 0);
  EXPECT_EQ(type, win::SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(win::RegQueryDword(key.get(), "Start", &start), 0);
  EXPECT_EQ(start, win::SERVICE_DEMAND_START);
  EXPECT_EQ(win::RegQueryString(key.get(), "ObjectName", &account), 0);
  // Create passes an empty account name, which the manager stores as LocalSystem.
  EXPECT_EQ(account, "LocalSystem");
  EXPECT_EQ(State(service.get()), win::SERVICE_STOPPED);

  ASSERT_TRUE(win::StartServiceA(service.get(), {"one", "two words"})) << win::GetLastError();
  // No wait lies between the two starts, so the second is refused even if the first instance has
  // not yet reached the running state.
  EXPECT_FALSE(win::StartServiceA(service.get(), {}));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_ALREADY_RUNNING);
  ASSERT_TRUE(WaitState(service.get(), win::SERVICE_RUNNING));

  // Another handle, as another process would open it, sees the same service.
  ScHandle other(win::OpenServiceA(manager.get(), "testservice", win::SERVICE_ALL_ACCESS));
  ASSERT_NE(other.get(), nullptr);
  win::SERVICE_STATUS status;
  // 200 lies in the range 128 to 255, which is left to the service's own controls, and the manager
  // passes it on without a meaning of its own.
  ASSERT_TRUE(win::ControlService(other.get(), 200, &status)) << win::GetLastError();
  EXPECT_EQ(status.dwCurrentState, win::SERVICE_RUNNING);
  ASSERT_TRUE(win::ControlService(other.get(), win::SERVICE_CONTROL_INTERROGATE, &status));
  // The program does not accept a pause, so the manager turns the control away and the handler
  // never sees it.
  EXPECT_FALSE(win::ControlService(other.get(), win::SERVICE_CONTROL_PAUSE, &status));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_SERVICE_CONTROL);
  // 100 is below the range for own controls and is no standard control either, so it fails as a
  // parameter and not as a control the service declined.
  EXPECT_FALSE(win::ControlService(other.get(), 100, &status));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);

  ASSERT_TRUE(win::ControlService(service.get(), win::SERVICE_CONTROL_STOP, &status));
  // The reply may be taken before or after the process finishes its stop, so both states are right
  // here.
  EXPECT_TRUE(status.dwCurrentState == win::SERVICE_STOP_PENDING || status.dwCurrentState == win::SERVICE_STOPPED);
  ASSERT_TRUE(WaitState(service.get(), win::SERVICE_STOPPED));
  EXPECT_FALSE(win::ControlService(service.get(), 200, &status));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_NOT_ACTIVE);
  // The program's own record proves what arrived. The start arguments follow the service name, and
  // "two words" stayed one argument on the way. The controls are 200, 4 for the interrogation and
  // 1 for the stop. The refused 701 case, pause, and the control 100 do not appear.
  EXPECT_EQ(testprogram::ServiceLines(),
            (std::vector<std::string>{"main TestService one two words", "control 200", "control 4", "control 1"}));

  // Stopped, it starts again as a new process.
  ASSERT_TRUE(win::StartServiceA(service.get(), {})) << win::GetLastError();
  ASSERT_TRUE(WaitState(service.get(), win::SERVICE_RUNNING));
  ASSERT_TRUE(win::ControlService(service.get(), win::SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitState(service.get(), win::SERVICE_STOPPED));
}

TEST_F(ServiceTest, AServiceWhoseProcessDiedReadsAsStopped) {
  ScHandle manager(Manager());
  ScHandle service(Create(manager.get()));
  ASSERT_TRUE(win::StartServiceA(service.get(), {}));
  ASSERT_TRUE(WaitState(service.get(), win::SERVICE_RUNNING));
  // The process gets no chance to report a stop. The very next query must already say stopped,
  // without a wait, and the entry must be ready for another start.
  m_reaper.KillAll();
  EXPECT_EQ(State(service.get()), win::SERVICE_STOPPED);
  ASSERT_TRUE(win::StartServiceA(service.get(), {})) << win::GetLastError();
  EXPECT_TRUE(WaitState(service.get(), win::SERVICE_RUNNING));
}

TEST_F(ServiceTest, AKilledServiceEndedAbnormallyWithOneEvent) {
  ScHandle manager(Manager());
  ScHandle service(Create(manager.get()));
  ASSERT_TRUE(win::StartServiceA(service.get(), {}));
  ASSERT_TRUE(WaitState(service.get(), win::SERVICE_RUNNING));
  // The program records the pid of each instance, which lets the test kill exactly this process by
  // itself.
  ASSERT_EQ(testprogram::ServicePids().size(), 1u);
  // Not reaped until later: a process that has ended but is still a zombie has ended.
  const pid_t pid = std::stoi(testprogram::ServicePids()[0]);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(WaitState(service.get(), win::SERVICE_STOPPED));
  win::SERVICE_STATUS status;
  ASSERT_TRUE(win::QueryServiceStatus(service.get(), &status));
  // The service could not report an exit code of its own, so the manager supplies this one to mark
  // the abnormal end.
  EXPECT_EQ(status.dwWin32ExitCode, win::ERROR_PROCESS_ABORTED);
  EXPECT_FALSE(win::ControlService(service.get(), 200, &status));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_NOT_ACTIVE);
  // The refused control in between must not have replaced the exit code with another one.
  EXPECT_EQ(status.dwWin32ExitCode, win::ERROR_PROCESS_ABORTED);
  // This also reaps the process. The checks above ran while it could still be a zombie, and that
  // is the case the test is after.
  EXPECT_EQ(testsupport::ProcessReaper::WaitExit(pid, 20000), -1);  // killed
  // Collects the strings of the manager's error events for a service that ended unexpectedly. It
  // reads the log anew on each call, so it can be used before and after the second run.
  auto managerEvents = [] {
    std::vector<std::vector<std::string>> out;
    for (const win::EventRecord& r : win::ReadEventLog())
      if (r.source == "Service Control Manager" && r.eventId == 7034 && r.type == win::EVENTLOG_ERROR_TYPE)
        out.push_back(r.strings);
    return out;
  };
  // The dead service was queried and controlled several times, and each of those calls could have
  // noticed its end. Still the event may be written just once.
  EXPECT_EQ(managerEvents(), (std::vector<std::vector<std::string>>{{"TestService"}}));

  // The next instance starts clean and a stop is no abnormal end.
  ASSERT_TRUE(win::StartServiceA(service.get(), {})) << win::GetLastError();
  ASSERT_TRUE(WaitState(service.get(), win::SERVICE_RUNNING));
  ASSERT_TRUE(win::ControlService(service.get(), win::SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitState(service.get(), win::SERVICE_STOPPED));
  ASSERT_TRUE(win::QueryServiceStatus(service.get(), &status));
  // The code left by the killed instance must be gone after an orderly run.
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  EXPECT_EQ(managerEvents().size(), 1u);
}

TEST_F(ServiceTest, AControlRightAfterTheStopFindsTheServiceNotActive) {
  ScHandle manager(Manager());
  // With this argument the program reports stopped from inside its control handler. The state is
  // therefore final before ControlService returns.
  ScHandle service(Create(manager.get(), "C:\\SVC\\TESTSVC.EXE stop-in-handler"));
  // Several rounds, because the point is a race between the end of the process and the next
  // control.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(win::StartServiceA(service.get(), {})) << win::GetLastError();
    ASSERT_TRUE(WaitState(service.get(), win::SERVICE_RUNNING));
    win::SERVICE_STATUS status;
    ASSERT_TRUE(win::ControlService(service.get(), win::SERVICE_CONTROL_STOP, &status)) << win::GetLastError();
    // Not stop pending here: the handler has already reported the stop when the reply is made.
    EXPECT_EQ(status.dwCurrentState, win::SERVICE_STOPPED);
    // The process itself may not be gone yet at this moment, but the reported state decides and
    // the control must not be sent to it.
    EXPECT_FALSE(win::ControlService(service.get(), 200, &status));
    EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_NOT_ACTIVE);
    ASSERT_TRUE(win::QueryServiceStatus(service.get(), &status)) << win::GetLastError();
    EXPECT_EQ(status.dwCurrentState, win::SERVICE_STOPPED);
  }
}

TEST_F(ServiceTest, AQueryDuringAStopReadsStopPendingOrStopped) {
  ScHandle manager(Manager());
  // The slow stop keeps the service in stop pending for a while, which gives the reader time to
  // query during the stop.
  ScHandle service(Create(manager.get(), "C:\\SVC\\TESTSVC.EXE slow-stop"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(win::StartServiceA(service.get(), {})) << win::GetLastError();
    ASSERT_TRUE(WaitState(service.get(), win::SERVICE_RUNNING));
    // Written by the test thread and read by the reader, hence atomic. The list of wrong answers
    // needs no lock, as it is read after the join.
    std::atomic<bool> stopSent{false};
    std::vector<std::string> wrong;
    std::thread reader([&] {
      // The reader opens its own handle, with the query right and nothing more, so that it does
      // not share the handle that sends the stop.
      ScHandle own(win::OpenServiceA(manager.get(), "TestService", win::SERVICE_QUERY_STATUS));
      win::SERVICE_STATUS s;
      // Reading on until the service has been seen stopped 20 times also catches a state that
      // falls back after the stop.
      for (int seenStopped = 0; seenStopped < 20;) {
        const bool askedAfterStop = stopSent;  // read first: an answer asked for earlier may still be running
        if (!win::QueryServiceStatus(own.get(), &s)) {
          wrong.push_back("failed " + std::to_string(win::GetLastError()));
          break;
        }
        // Running is a right answer as long as the stop had not been confirmed when the question
        // was asked. If stopSent was false and the answer is running, that is fine; if it was
        // true, the same answer is stale and counts as wrong.
        const bool allowed = s.dwCurrentState == win::SERVICE_STOP_PENDING || s.dwCurrentState == win::SERVICE_STOPPED ||
                             (!askedAfterStop && s.dwCurrentState == win::SERVICE_RUNNING);
        if (!allowed) wrong.push_back("state " + std::to_string(s.dwCurrentState));
        if (s.dwCurrentState == win::SERVICE_STOPPED) ++seenStopped;
      }
    });
    win::SERVICE_STATUS status;
    ASSERT_TRUE(win::ControlService(service.get(), win::SERVICE_CONTROL_STOP, &status));
    // Set after ControlService has returned. Setting it earlier would condemn a running state that
    // was still true.
    stopSent = true;
    // The join has to come before the list is checked and before the next round starts the service
    // again, or the reader would see the new instance running.
    reader.join();
    EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
  }
}

TEST_F(ServiceTest, AStartWaitsForTheInstanceThatIsStopping) {
  ScHandle manager(Manager());
  ScHandle service(Create(manager.get(), "C:\\SVC\\TESTSVC.EXE slow-stop"));
  ASSERT_TRUE(win::StartServiceA(service.get(), {})) << win::GetLastError();
  ASSERT_TRUE(WaitState(service.get(), win::SERVICE_RUNNING));
  win::SERVICE_STATUS status;
  ASSERT_TRUE(win::ControlService(service.get(), win::SERVICE_CONTROL_STOP, &status));
  // Confirms that the old instance is still on its way out, since otherwise the start below would
  // have nothing to wait for.
  EXPECT_EQ(status.dwCurrentState, win::SERVICE_STOP_PENDING);
  // A stop that is still pending does not count as already running. The start succeeds and brings
  // up a new instance, which the two recorded pids below confirm.
  ASSERT_TRUE(win::StartServiceA(service.get(), {})) << win::GetLastError();
  ASSERT_TRUE(WaitState(service.get(), win::SERVICE_RUNNING));
  EXPECT_EQ(testprogram::ServicePids().size(), 2u);
  EXPECT_FALSE(win::StartServiceA(service.get(), {}));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_ALREADY_RUNNING);
}

// Starts the service from a forked caller process, whose standard output and error are outputPipe
// when one is given; the caller's pid.
pid_t StartFromCaller(int outputPipe = -1) {
  pid_t caller = ::fork();
  // The parent returns here, and so does a failed fork with -1, which leaves the check to the
  // test.
  if (caller != 0) return caller;
  // The service is started with the caller's output pointing at the pipe, so a service that
  // inherited it would keep the pipe open or write into it.
  if (outputPipe >= 0) {
    ::dup2(outputPipe, 1);
    ::dup2(outputPipe, 2);
  }
  ScHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_ALL_ACCESS));
  // Asks for the start right alone, which is enough for what the caller does.
  ScHandle service(win::OpenServiceA(manager.get(), "TestService", win::SERVICE_START));
  // _Exit ends the child without destructors or exit handlers, so the copied fixture is not torn
  // down here. The exit status tells whether the start succeeded.
  std::_Exit(win::StartServiceA(service.get(), {}) ? 0 : 1);
}

TEST_F(ServiceTest, AStartWhoseCallerDiesNeverStaysPending) {
  ScHandle manager(Manager());
  ScHandle service(Create(manager.get()));
  // The delays run from 0 to 17.5 ms in steps of 2.5, so that the kill can hit before, during or
  // after the request.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    pid_t caller = StartFromCaller();
    ASSERT_GT(caller, 0);
    // Not synchronisation: kills the caller at a different point of its start each round.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 2500));
    ::kill(caller, SIGKILL);
    // The caller is reaped before the state is examined, so it cannot still be working on the
    // start.
    testsupport::ProcessReaper::WaitExit(caller, 20000);
    // Well inside the 30 seconds after which a dispatcher without a start request gives up: the
    // start itself must not depend on its caller.
    ASSERT_TRUE(WaitUntil([&] {
      // Both outcomes are right, as the caller may die before its request takes hold or after it.
      // What must not remain is a start pending state with nobody left to finish it.
      win::DWORD state = State(service.get());
      return state == win::SERVICE_RUNNING || state == win::SERVICE_STOPPED;
    }, 20000)) << State(service.get());
    win::SERVICE_STATUS status;
    // A round that left the service running is cleaned up, so the next one starts from stopped
    // again.
    if (State(service.get()) == win::SERVICE_RUNNING) {
      ASSERT_TRUE(win::ControlService(service.get(), win::SERVICE_CONTROL_STOP, &status)) << win::GetLastError();
      ASSERT_TRUE(WaitState(service.get(), win::SERVICE_STOPPED));
    }
  }
  // After the interrupted starts the database must still allow an ordinary one.
  ASSERT_TRUE(win::StartServiceA(service.get(), {})) << win::GetLastError();
  EXPECT_TRUE(WaitState(service.get(), win::SERVICE_RUNNING));
}

TEST_F(ServiceTest, AServiceHasNoConsole) {
  ScHandle manager(Manager());
  ScHandle service(Create(manager.get(), "C:\\SVC\\TESTSVC.EXE console"));
  int out[2];
  // The pipe stands in for the console of the caller. The test closes its own copy of the write
  // end right after the fork, because the read end would otherwise never report an end.
  ASSERT_EQ(::pipe(out), 0);
  pid_t caller = StartFromCaller(out[1]);
  ::close(out[1]);
  // The caller's output ends with the caller: the service does not hold it.
  std::string caught;
  bool ended = false;
  // The loop has a deadline because a service that held the write end would keep the pipe open.
  // The test then fails on ended instead of hanging in a read.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !ended && std::chrono::steady_clock::now() < deadline;) {
    pollfd p{out[0], POLLIN, 0};
    // A timeout of 100 ms leads back to the deadline check, so read is called only when poll has
    // reported something.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // A read of 0 bytes means that the last write end has been closed, which happens once the
    // caller is gone and no other process has it.
    if (n <= 0) ended = true;
    else caught.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  EXPECT_EQ(testsupport::ProcessReaper::WaitExit(caller, 20000), 0);
  EXPECT_TRUE(ended);
  // The service prints in this mode, so an empty text proves that its output went elsewhere.
  EXPECT_EQ(caught, "");
  ASSERT_TRUE(WaitState(service.get(), win::SERVICE_RUNNING));
  // The output goes to a file per service in the station's directory. The next check waits for its
  // text, as the service writes it in its own time.
  EXPECT_EQ(win::ServiceOutputPath("TestService"), win::StationPath("scm/TestService.out"));
  // What the test binary prints before its service role begins comes first.
  ASSERT_TRUE(WaitUntil([] { return testsupport::ReadHostFile(win::ServiceOutputPath("TestService")).find(
                                    "to stdout\nto stderr\n") != std::string::npos; }, 20000))
      << testsupport::ReadHostFile(win::ServiceOutputPath("TestService"));
  EXPECT_EQ(testprogram::ServiceLines().at(1), "stdin /dev/null");
}

TEST_F(ServiceTest, AProgramThatEndsBeforeItConnectsFailsTheStart) {
  ScHandle manager(Manager());
  ScHandle service(Create(manager.get(), "C:\\SVC\\TESTSVC.EXE exit-early"));
  // The program exits before it connects to the manager. The start reports this as a timeout and
  // must not leave the service in start pending.
  EXPECT_FALSE(win::StartServiceA(service.get(), {}));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_EQ(State(service.get()), win::SERVICE_STOPPED);
}

TEST_F(ServiceTest, DatabaseErrors) {
  ScHandle manager(Manager());
  ScHandle service(Create(manager.get()));
  ASSERT_NE(service.get(), nullptr);
  // The same service name a second time is refused, and the holder stays empty.
  ScHandle again(Create(manager.get()));
  EXPECT_EQ(again.get(), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_EXISTS);
  // The service name is new but the display name is taken, and that has an error of its own. The
  // image does not exist, yet the names decide the result here.
  EXPECT_EQ(win::CreateServiceA(manager.get(), "Other", "Test Service", win::SERVICE_ALL_ACCESS,
                                win::SERVICE_WIN32_OWN_PROCESS, win::SERVICE_DEMAND_START, 1, "C:\\X.EXE", "", nullptr,
                                "", "", ""),
            nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_DUPLICATE_SERVICE_NAME);
  // The name becomes a registry key below Services, where a backslash would separate two levels.
  EXPECT_EQ(win::CreateServiceA(manager.get(), "Bad\\Name", "", win::SERVICE_ALL_ACCESS, win::SERVICE_WIN32_OWN_PROCESS,
                                win::SERVICE_DEMAND_START, 1, "C:\\X.EXE", "", nullptr, "", "", ""),
            nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_NAME);
  EXPECT_EQ(win::OpenServiceA(manager.get(), "NoSuchService", win::SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_DOES_NOT_EXIST);
  // EventLog lives under Services too but is no service.
  EXPECT_EQ(win::OpenServiceA(manager.get(), "EventLog", win::SERVICE_QUERY_STATUS), nullptr);

  // Rights belong to the handle. This one may query, so starting and deleting through it are
  // refused although the account itself would be allowed both.
  ScHandle queryOnly(win::OpenServiceA(manager.get(), "TestService", win::SERVICE_QUERY_STATUS));
  EXPECT_FALSE(win::StartServiceA(queryOnly.get(), {}));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(win::DeleteService(queryOnly.get()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  // A manager handle is no service handle. This is found out before the null status pointer
  // matters.
  EXPECT_FALSE(win::QueryServiceStatus(manager.get(), nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);

  // The first handle is still open after the deletion, so a second delete through it can report
  // that the service is already marked.
  ASSERT_TRUE(win::DeleteService(service.get()));
  EXPECT_FALSE(win::DeleteService(service.get()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_MARKED_FOR_DELETE);
  win::RegKey key;
  // The registry entry is gone at once, even while a handle to the service remains open, and an
  // open by name fails from then on.
  EXPECT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kServiceKey, 0, win::KEY_READ, key.put()), win::ERROR_FILE_NOT_FOUND);
  win::SC_HANDLE raw = win::OpenServiceA(manager.get(), "TestService", win::SERVICE_QUERY_STATUS);
  EXPECT_EQ(raw, nullptr);
  // The address belongs to another object and was never given out as a handle, so closing it must
  // fail without touching it.
  EXPECT_FALSE(win::CloseServiceHandle(reinterpret_cast<win::SC_HANDLE>(&key)));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);

  // The name is free again after the deletion, although the old handle has not been closed.
  ScHandle disabled(Create(manager.get(), "C:\\SVC\\TESTSVC.EXE", win::SERVICE_DISABLED));
  EXPECT_FALSE(win::StartServiceA(disabled.get(), {}));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_DISABLED);
  // Create uses one fixed name, so the disabled service has to go before the next one can be made.
  ASSERT_TRUE(win::DeleteService(disabled.get()));
  // Creating a service does not check that its program exists. The missing file shows up when the
  // service is started.
  ScHandle missing(Create(manager.get(), "C:\\SVC\\NONE.EXE"));
  EXPECT_FALSE(win::StartServiceA(missing.get(), {}));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  // Only the local station has a manager here, so another machine's name is answered as a server
  // out of reach.
  EXPECT_EQ(win::OpenSCManagerA("\\\\OTHERPC", "", win::SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(win::GetLastError(), win::RPC_S_SERVER_UNAVAILABLE);
}

TEST_F(ServiceTest, TheServiceSideFailsOutsideTheManager) {
  // The entry with two null pointers marks the end of the table. The test process was not started
  // by the manager, so there is no channel for the dispatcher to connect to.
  const win::SERVICE_TABLE_ENTRYA table[] = {{"TestService", [](win::DWORD, char**) {}}, {nullptr, nullptr}};
  EXPECT_FALSE(win::StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  // Registering a handler needs the same connection, so it fails with the same error and gives no
  // status handle.
  EXPECT_EQ(win::RegisterServiceCtrlHandlerA("TestService", [](win::DWORD) {}), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  win::SERVICE_STATUS s;
  EXPECT_FALSE(win::SetServiceStatus(nullptr, &s));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

class OrdinaryUserTest : public ServiceTest {
 protected:
  // Naming Admin2 as administrator leaves the station's usual user, j.smith, as an ordinary
  // account.
  void Configure(win::StationConfig& cfg) override { cfg.administrators = std::vector<std::string>{"Admin2"}; }
};

TEST_F(OrdinaryUserTest, ManagingServicesNeedsAnAdministrator) {
  EXPECT_FALSE(win::IsStationAdministrator("j.smith"));
  EXPECT_TRUE(win::IsStationAdministrator("admin2"));
  // Full access to the manager is refused at the open, so an ordinary user does not even get a
  // handle with these rights.
  EXPECT_EQ(win::OpenSCManagerA("", "", win::SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  // The switch applies to this thread and lets it create the service that the ordinary user is
  // tested against below.
  win::SetThreadAccount("Admin2");
  {
    // The inner scope ends the administrator's handles before the account is reverted, so the
    // checks below work with handles opened by the ordinary user.
    ScHandle admin(Manager());
    ASSERT_NE(admin.get(), nullptr);
    ScHandle created(Create(admin.get()));
    ASSERT_NE(created.get(), nullptr);
  }
  win::RevertThreadAccount();
  // Connecting is open to everyone, and it is enough to look up and query services.
  ScHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_CONNECT));
  ASSERT_NE(manager.get(), nullptr);
  ScHandle query(win::OpenServiceA(manager.get(), "TestService", win::SERVICE_QUERY_STATUS));
  EXPECT_NE(query.get(), nullptr);
  EXPECT_EQ(State(query.get()), win::SERVICE_STOPPED);
  // The right asked for decides: the same user could open this service for querying just above.
  EXPECT_EQ(win::OpenServiceA(manager.get(), "TestService", win::SERVICE_START), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  // The handle was opened for connecting alone, so creating a service fails on access and the
  // missing program plays no part.
  EXPECT_EQ(win::CreateServiceA(manager.get(), "X", "", win::SERVICE_ALL_ACCESS, win::SERVICE_WIN32_OWN_PROCESS,
                                win::SERVICE_DEMAND_START, 1, "C:\\X.EXE", "", nullptr, "", "", ""),
            nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
}

// Built on StationTest and not on ServiceTest, because without a manager there is no service
// program to install.
class Win95ServiceTest : public testsupport::StationTest {
 protected:
  void Configure(win::StationConfig& cfg) override { cfg.family = win::Family::Win95; }
};

TEST_F(Win95ServiceTest, HasNoServiceManager) {
  EXPECT_EQ(win::OpenSCManagerA("", "", win::SC_MANAGER_CONNECT), nullptr);
  // The error says that the family lacks the function altogether, which differs from being refused
  // access.
  EXPECT_EQ(win::GetLastError(), win::ERROR_CALL_NOT_IMPLEMENTED);
  // Listing needs no manager handle and gives an empty list on this family.
  EXPECT_TRUE(win::ListServices().empty());
}

}  // namespace
