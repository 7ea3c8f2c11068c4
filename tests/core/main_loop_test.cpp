// The main loop with short passes: a retry interval of 0 starts the work every pass, a due
// scheduled start starts it once, a busy work thread is not started twice, and a close or quit
// message ends the loop within its pass.
#include <atomic>
#include <future>
#include <thread>

#include "agent/core/agent_service.h"
#include "agent/core/work_seams.h"
#include "agent/core/work_state.h"
#include "agent/state/agent_settings.h"
#include "platform/message.h"
#include "platform/process.h"
#include "tests/support/process_reaper.h"
#include "tests/support/station_test.h"

namespace {

class CountingRunner : public agent::DistributionRunner {
 public:
  void RunDistributions(std::uint32_t request) override {
    if (request == 38) ++starts;
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Purge() override {}
  std::atomic<int> starts{0};
  std::atomic<bool> hold{false};
};

class LoopService : public agent::AgentService {
 public:
  explicit LoopService(std::uint32_t passMs) { m_passMs = passMs; }
  void Loop() {
    m_running = 1;
    MainLoop();
  }
  void Stop() { m_running = 0; }
};

class MainLoopTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    agent::ResetSettings();
    agent::Settings().programDirectory = "C:\\DESKWARD\\";
    agent::SetDistributionRunner(&m_runner);
    agent::TheWorkState().scheduledStart = 0;
  }
  void TearDown() override {
    m_runner.hold = false;
    agent::WaitForWorkThread(30000);
    agent::SetDistributionRunner(nullptr);
    agent::TheWorkState().scheduledStart = 0;
    agent::ResetSettings();
    StationTest::TearDown();
  }
  // Runs the loop on a thread of its own; returns when message ended it (true) or the bound passed.
  bool RunUntil(LoopService& service, const std::function<bool()>& until, win::UINT message) {
    std::atomic<win::DWORD> thread{0};
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    std::thread loop([&] {
      thread = win::GetCurrentThreadId();
      service.Loop();
      ended.set_value();
    });
    const bool reached = testsupport::WaitUntil([&] { return thread.load() != 0 && until(); }, 30000);
    win::PostThreadMessage(thread.load(), message, 0, 0);
    const bool stopped = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!stopped) service.Stop();
    loop.join();
    return reached && stopped;
  }
  CountingRunner m_runner;
};

TEST_F(MainLoopTest, ARetryTimeOfZeroStartsTheWorkEveryPass) {
  WriteText("C:\\DESKWARD\\FLEETCOM.INI", "[Network]\r\nRetryTime=0\r\n");
  LoopService service(20);
  EXPECT_TRUE(RunUntil(service, [&] { return m_runner.starts.load() >= 3; }, win::WM_CLOSE));
  EXPECT_GE(service.CurrentValue(), 3);  // one increment per pass
}

TEST_F(MainLoopTest, ADueScheduleStartsTheWorkOnceAndABusyThreadIsNotStartedAgain) {
  LoopService service(20);  // RetryTime missing: 1440 minutes
  agent::TheWorkState().scheduledStart = 1;  // long past
  EXPECT_TRUE(RunUntil(service, [&] { return m_runner.starts.load() == 1 && service.CurrentValue() >= 3; },
                       win::WM_QUIT));
  EXPECT_EQ(m_runner.starts.load(), 1);
  EXPECT_EQ(agent::TheWorkState().scheduledStart.load(), 0u);

  WriteText("C:\\DESKWARD\\FLEETCOM.INI", "[Network]\r\nRetryTime=0\r\n");
  m_runner.hold = true;
  LoopService busy(20);
  EXPECT_TRUE(RunUntil(busy, [&] { return busy.CurrentValue() >= 5; }, win::WM_CLOSE));
  EXPECT_EQ(m_runner.starts.load(), 2);  // the one that holds; the due starts while it runs are dropped
}

TEST_F(MainLoopTest, ACloseMessageEndsTheLoopWithinItsPass) {
  LoopService service(600000);  // a pass far longer than the test's bounds
  EXPECT_TRUE(RunUntil(service, [] { return true; }, win::WM_CLOSE));
  EXPECT_EQ(service.CurrentValue(), 0);  // the pass was left before its end
}

}  // namespace
