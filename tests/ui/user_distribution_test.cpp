// The hand-off to the user context: ClientRequest's pieces and trace, WSAGENT.UTP becoming an
// "(Immediate)" distribution of WSAGENT.USR, the kept lines when they cannot be inserted, and the
// meter told on both families.
#include "agent/ui/user_distribution.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/log/agent_log.h"
#include "agent/script/seal_seed.h"
#include "agent/state/agent_settings.h"
#include "platform/mutex.h"
#include "tests/script/script_test_support.h"
#include "tests/ui/meter_double.h"

namespace {

// StartUserDistribution takes its lines from this file, so the tests read its absence as a sign
// that they were handed over and its unchanged text as a sign that they were kept.
const char kLines[] = "C:\\AGENT\\WSAGENT.UTP";
const char kUserScript[] = "C:\\AGENT\\WSAGENT.USR";

// The identifier and name are the only fields set here. An empty name is one of the cases in which
// nothing is inserted.
agent::RunningDistribution Distribution(const std::string& identifier, const std::string& name) {
  agent::RunningDistribution d;
  d.identifier = identifier;
  d.name = name;
  return d;
}

class UserSideTest : public scripttest::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    agent::SetAgentDirectory("C:\\AGENT\\");
    // This path comes back as the fourth field of the START_DISTRIBUTION line, so it must be set
    // before a distribution is started.
    agent::Settings().machineFile = "C:\\AGENT\\MACHINE.INI";
    // The content does not matter. Writing the file brings C:\AGENT into being, so the scripts can
    // be written there.
    WriteText("C:\\AGENT\\keep", "");
  }
  void TearDown() override {
    // The settings are shared by the whole process and would otherwise carry the agent paths into
    // the next test.
    agent::ResetSettings();
    ScriptTest::TearDown();
  }
};

TEST_F(UserSideTest, AReplyLongerThanOnePieceIsStoredWhole) {
  // The limit of 4096 leaves room for all 1300 bytes, so a result cut short can only mean that
  // reading stopped too early.
  const std::string reply(1300, 'x');
  uitest::PipeMeter meter(reply);
  std::string got;
  EXPECT_EQ(agent::ClientRequest(agent::kMeterPipeName, "UserDist", 8, &got, 4096), 1);
  EXPECT_EQ(got, reply);
  ASSERT_EQ(meter.Requests().size(), 1u);
  // The call gives a length of 8, but 9 bytes arrive: the eight letters and a closing zero. The
  // explicit 9 keeps that zero in the expected string.
  EXPECT_EQ(meter.Requests()[0].bytes, std::string("UserDist\0", 9));
  // At most the reply buffer's size is kept.
  EXPECT_EQ(agent::ClientRequest(agent::kMeterPipeName, "UserDist", 8, &got, 1000), 1);
  // A cut reply still counts as success: the call answers 1 and the first 1000 of the 1300 bytes
  // are kept.
  EXPECT_EQ(got, reply.substr(0, 1000));
}

TEST_F(UserSideTest, ClientRequestTracesItsStepsUnderPipeClient) {
  WriteText("C:\\WINDOWS\\DWTRACE.INI", "[PipeClient]\r\nLogFile=C:\\TRACE.LOG\r\nLogLevel=1\r\n");
  // The old text shows that a failed request empties the result instead of leaving what was there.
  std::string got = "old";
  // No meter is listening yet, so the open fails with error 2, file not found. This call supplies
  // the failure line looked for in the trace.
  EXPECT_EQ(agent::ClientRequest(agent::kMeterPipeName, "UserDist", 8, &got, 4096), 0);
  EXPECT_TRUE(got.empty());
  {
    uitest::PipeMeter meter("ok");
    EXPECT_EQ(agent::ClientRequest(agent::kMeterPipeName, "UserDist", 8, &got, 4096), 1);
  }
  // Both calls write to the same trace: the first gives the failed open, the second the connect,
  // write and read steps.
  std::string trace = ReadText("C:\\TRACE.LOG");
  trace.erase(std::remove(trace.begin(), trace.end(), '\r'), trace.end());  // the trace ends its lines with CR LF
  // Each step is searched for by itself, so the test proves its presence but not the order of the
  // steps.
  for (const char* step : {"ClientRequest\nBegin\n", "Opening pipe, \\\\.\\pipe\\VantxTrnsit32ToAgent32\n",
                           "Open pipe failed, error = 2\n", "The pipe connected; change to message-read mode\n",
                           "Write to the pipe server\n", "Read from the pipe for responses.\n",
                           "Returning from ClientRequest.\n"})
    EXPECT_NE(trace.find(step), std::string::npos) << step << "\n" << trace;
}

TEST_F(UserSideTest, TheUserLinesBecomeAnImmediateDistributionAndTheMeterIsTold) {
  WriteText(kLines, "OLE_OA1, SystemEditor, WinExec, 1.00.00, , 11, -NOTEPAD.EXE\r\n");
  uitest::PipeMeter meter("");
  const agent::UserDistributionOutcome outcome = agent::StartUserDistribution(Distribution("D42", "Office"));
  EXPECT_TRUE(outcome.inserted);
  EXPECT_FALSE(outcome.linesKept);
  EXPECT_FALSE(Exists(kLines));
  // The meter's reply is empty, yet it counts as told.
  EXPECT_EQ(outcome.notified, 1);
  // The script's lines are sealed, so they are compared by their unsealed texts.
  const std::vector<std::string> texts = scripttest::UnsealedTextsOf(ReadText(kUserScript));
  // D42 and Office come from the distribution and the machine file from the settings.
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "START_DISTRIBUTION, D42, Computer, C:\\AGENT\\MACHINE.INI, Workstation, Office, (Immediate), "
                      "Undo, Regular, 0"),
            texts.end())
      << ReadText(kUserScript);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "OLE_OA1, SystemEditor, WinExec, 1.00.00, , 11, -NOTEPAD.EXE"),
            texts.end());
  ASSERT_EQ(meter.Requests().size(), 1u);
  EXPECT_EQ(meter.Requests()[0].bytes, std::string("UserDist\0", 9));
}

TEST_F(UserSideTest, LinesThatCannotBeInsertedAreKept) {
  const std::string lines = "OLE_OA1, SystemEditor, WinExec, 1.00.00, , 11, -NOTEPAD.EXE\r\n";
  WriteText(kLines, lines);
  // No name: nothing is inserted, and the lines stay.
  agent::UserDistributionOutcome outcome = agent::StartUserDistribution(Distribution("D42", ""));
  EXPECT_FALSE(outcome.inserted);
  EXPECT_TRUE(outcome.linesKept);
  EXPECT_EQ(ReadText(kLines), lines);
  EXPECT_EQ(outcome.notified, 0);  // no meter
  // A user script that cannot take them (no [Commands]): the lines stay as well.
  WriteText(kUserScript, "[Control]\r\n");
  outcome = agent::StartUserDistribution(Distribution("D42", "Office"));
  EXPECT_FALSE(outcome.inserted);
  EXPECT_EQ(ReadText(kLines), lines);
  // The refused attempt leaves the user script as it was, without a half-written distribution.
  EXPECT_EQ(ReadText(kUserScript), "[Control]\r\n");
}

TEST_F(UserSideTest, AHeldUserMutexDelaysButDoesNotStopTheInsertion) {
  WriteText(kLines, "LINE\r\n");
  // The mutex is created without an owner. Only the other thread takes it.
  win::HMUTEX held = win::CreateMutex(nullptr, false, agent::kUserMutexName);
  ASSERT_NE(held, nullptr);
  std::atomic<bool> release{false}, taken{false};
  // A mutex belongs to a thread, and its owner can take it again without waiting. Holding it from
  // this thread would therefore delay nothing.
  std::thread holder([&] {
    win::HMUTEX mine = win::CreateMutex(nullptr, false, agent::kUserMutexName);
    win::WaitForSingleObject(mine, win::INFINITE);
    // Set only after the wait has returned, so the distribution cannot start before the mutex is
    // really held.
    taken = true;
    while (!release) win::Sleep(10);
    win::ReleaseMutex(mine);
    win::CloseHandle(mine);
  });
  while (!taken) win::Sleep(5);
  // The holder lets go only after this call returns. The call can therefore finish only if its
  // wait for the mutex is limited and the insertion goes on without it.
  const agent::UserDistributionOutcome outcome = agent::StartUserDistribution(Distribution("D1", "Tools"));
  // This must come before the join, or the holder would loop for ever.
  release = true;
  holder.join();
  win::CloseHandle(held);
  EXPECT_TRUE(outcome.inserted);
  EXPECT_FALSE(Exists(kLines));
}

class UserSide95Test : public UserSideTest {
 protected:
  // On this family the meter is reached through its window instead of the pipe.
  void Configure(win::StationConfig& cfg) override { cfg.family = win::Family::Win95; }
};

TEST_F(UserSide95Test, TheMeterWindowGetsTheUserDistributionWord) {
  {
    // The 5 is the window's answer, which NotifyUserContext passes on. The block ends this meter
    // before the disabled one is made.
    uitest::WindowMeter meter(5, true);
    EXPECT_EQ(agent::NotifyUserContext(), 5);
    ASSERT_EQ(meter.Requests().size(), 1u);
    EXPECT_EQ(meter.Requests()[0].word, agent::kCopyDataUserDistribution);
    EXPECT_TRUE(meter.Requests()[0].bytes.empty());
  }
  // A disabled window is not sent anything, so its 5 never comes back and the result is 0.
  uitest::WindowMeter disabled(5, false);
  EXPECT_EQ(agent::NotifyUserContext(), 0);
  EXPECT_TRUE(disabled.Requests().empty());
}

}  // namespace
