// The station's restart: "simulate" stops the running service and starts the automatic ones again
// through `station restart`, "refuse" fails, a host command runs; the calls' own refusals.
#include "platform/shutdown.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/service.h"
#include "tests/platform/station_program.h"
#include "tests/support/process_reaper.h"
#include "tests/support/station_test.h"

namespace {

using testsupport::WaitUntil;

// A file that doesn't exist gives an empty string, so tests can poll a file before the restart has
// created it.
std::string ReadHost(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ShutdownTest : public testsupport::StationTest {
 protected:
  // Reads m_action at setup time, after the constructors have run, which is how the derived
  // fixtures choose another action.
  void Configure(win::StationConfig& cfg) override { cfg.restartAction = m_action; }
  // The variable is set before the station is set up, so that whatever starts from then on
  // inherits it and finds the built tool.
  void SetUp() override {
    ::setenv("DESKWARD_STATION_TOOL", (testsupport::BinaryDir() + "/station").c_str(), 1);
    StationTest::SetUp();
  }
  void TearDown() override {
    ::unsetenv("DESKWARD_STATION_TOOL");
    StationTest::TearDown();
  }
  std::string m_action = "simulate";
  testsupport::ProcessReaper m_reaper;
};

class RefusingStation : public ShutdownTest {
 protected:
  // The body runs after the default initializer of m_action, so this value replaces "simulate".
  RefusingStation() { m_action = "refuse"; }
};

class CommandStation : public ShutdownTest {
 protected:
  // A host shell expands the variable when the command runs, not this program. The quotes keep a
  // root path with spaces in one piece.
  CommandStation() { m_action = "echo restarted >> \"$DESKWARD_STATION/host-restart.txt\""; }
};

class Station95 : public ShutdownTest {
 protected:
  // The base version must still run, or the restart action would be lost; only the family is
  // changed on top of it.
  void Configure(win::StationConfig& cfg) override {
    ShutdownTest::Configure(cfg);
    cfg.family = win::Family::Win95;
  }
};

TEST_F(ShutdownTest, SimulateStopsTheServicesAndBootsAgain) {
  testprogram::InstallSelf("C:\\SVC\\TESTSVC.EXE");
  win::ServiceHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(manager);
  // The automatic start type matters: the second instance expected below comes from the boot step,
  // not from a call in this test.
  win::ServiceHandle service(win::CreateServiceA(manager.get(), "TestService", "Test Service",
                                                 win::SERVICE_ALL_ACCESS, win::SERVICE_WIN32_OWN_PROCESS,
                                                 win::SERVICE_AUTO_START, win::SERVICE_ERROR_NORMAL,
                                                 "C:\\SVC\\TESTSVC.EXE", "", nullptr, "", "", ""));
  ASSERT_TRUE(service);
  ASSERT_TRUE(win::StartServiceA(service.get(), {}));
  // ServicePids keeps counting instances that have stopped. Waiting for exactly one here means
  // that a count of two can later come only from a new start.
  ASSERT_TRUE(WaitUntil([] { return testprogram::ServicePids().size() == 1; }, 20000));

  // Success means that the restart was accepted. The work goes on afterwards, so the results have
  // to be waited for.
  ASSERT_TRUE(win::ExitWindowsEx(win::EWX_REBOOT, 0)) << win::GetLastError();
  // The service stopped (its stop control recorded) and a second instance started.
  ASSERT_TRUE(WaitUntil([] { return testprogram::ServicePids().size() == 2; }, 60000)) << ReadHost(m_root + "/scm/restart.out");
  const std::vector<std::string> lines = testprogram::ServiceLines();
  // Control code 1 is SERVICE_CONTROL_STOP: the service was asked to stop and not just killed.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "control 1"), lines.end());
  // The second instance can record itself before the tool has written its last line, so the output
  // is checked only after the closing "done".
  ASSERT_TRUE(WaitUntil([&] { return ReadHost(m_root + "/scm/restart.out").find("restart: done") != std::string::npos; }, 30000));
  const std::string out = ReadHost(m_root + "/scm/restart.out");
  EXPECT_NE(out.find("restart: stopped service TestService"), std::string::npos) << out;
  EXPECT_NE(out.find("boot: started service TestService"), std::string::npos) << out;
  // The second instance is still meant to be running at this point and is told to stop before the
  // station goes away.
  win::SendServiceStop("TestService");
}

TEST_F(ShutdownTest, OnlyARestartOfThisComputerIsCarriedOut) {
  EXPECT_FALSE(win::ExitWindowsEx(win::EWX_SHUTDOWN, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(win::ExitWindowsEx(win::EWX_LOGOFF, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED);
  // The last argument asks for a reboot. This call is refused for the computer name alone; the one
  // below names this computer but asks for a shutdown without a reboot.
  EXPECT_FALSE(win::InitiateSystemShutdown("\\\\OTHERPC", "", 0, false, true));
  EXPECT_EQ(win::GetLastError(), win::ERROR_BAD_NETPATH);
  EXPECT_FALSE(win::InitiateSystemShutdown("", "", 0, false, false));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED);
}

// Both requests are ones that "simulate" would accept, so the error comes from the configured
// action and not from the arguments.
TEST_F(RefusingStation, RefuseFailsBothCalls) {
  EXPECT_FALSE(win::ExitWindowsEx(win::EWX_REBOOT, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_FALSE(win::InitiateSystemShutdown("", "", 0, false, true));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PRIVILEGE_NOT_HELD);
}

TEST_F(CommandStation, AHostCommandRunsInsteadOfTheRestart) {
  ASSERT_TRUE(win::InitiateSystemShutdown("", "", 0, false, true)) << win::GetLastError();
  // The whole content is compared, newline included, so a file that is created but not yet written
  // doesn't end the wait.
  EXPECT_TRUE(WaitUntil([&] { return ReadHost(m_root + "/host-restart.txt") == "restarted\n"; }, 20000));
}

TEST_F(Station95, TheNinetyFiveFamilyHasOnlyExitWindows) {
  EXPECT_FALSE(win::InitiateSystemShutdown("", "", 0, false, true));
  EXPECT_EQ(win::GetLastError(), win::ERROR_CALL_NOT_IMPLEMENTED);
  // EWX_FORCE may be added to the reboot flag without making the request an unsupported one.
  ASSERT_TRUE(win::ExitWindowsEx(win::EWX_REBOOT | win::EWX_FORCE, 0));
  // No service is installed here, and the restart must still run to its end.
  EXPECT_TRUE(WaitUntil([&] { return ReadHost(m_root + "/scm/restart.out").find("restart: done") != std::string::npos; }, 30000));
}

}  // namespace
