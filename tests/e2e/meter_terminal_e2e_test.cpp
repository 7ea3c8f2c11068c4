// apptally on a real (pseudo-)terminal with [AppTally] PromptAnswer=terminal: the installed agent's
// restart question is printed there and the line typed at it lets the restart go ahead or
// postpones it; no answer in time or the end of input lets it go ahead; a line typed before the
// question was asked answers nothing. And a RestartWindows line of a user distribution, run by
// apptally, restarts the station.
#include "tests/e2e/meter_station.h"
#include "tests/support/pty_session.h"

namespace e2e {
namespace {

using testsupport::PtySession;

// The restart line asks the user, who has this many seconds to answer.
std::string RestartDistribution(int waitSeconds) {
  return "OLE_OA1, PackageEditor, LogInformation, 1.00.00, , 6, -before\r\n"
         "OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , , -Prompt, Updates, Close your files please, Timeout=" +
         std::to_string(waitSeconds) + "\r\nOLE_OA1, PackageEditor, LogInformation, 1.00.00, , 5, -after\r\n";
}
constexpr char kQuestion[] = "[Updates] Close your files please\r\nRestart now? (y/n, 60 s) ";
constexpr char kGoAhead[] = "PromptExit: [Updates] Close your files please wait 60 s: restart now";
constexpr char kPostponed[] = "PromptExit: [Updates] Close your files please wait 60 s: postponed";

class MeterTerminalE2e : public MeterStationTest {
 protected:
  // The agent with the restart distribution and the meter on its own terminal, both running.
  void StartBoth(int waitSeconds = 60) {
    WriteAgentWithDistribution(RestartDistribution(waitSeconds));
    SetMeterAnswer("terminal");
    ASSERT_TRUE(m_tty.Start({Host(kMeter)}));
    ASSERT_TRUE(MeterServes()) << m_tty.Output();
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    m_agentBefore = ServicePid();
    ASSERT_GT(m_agentBefore, 0);
  }
  // Starts the work and waits until the question is on the terminal; where it begins. The agent
  // drops an event 38 while its work still runs (the end of the last run is not logged), so the
  // event is raised again until the question comes; one run asks once.
  size_t Ask() {
    const size_t from = m_tty.Output().size();
    const bool asked = WaitUntil([&] { return Event(38).exitCode == 0 && m_tty.WaitFor(kQuestion, 2000, from); },
                                 kWaitMs);
    EXPECT_TRUE(asked) << m_tty.Output() << MeterLog() << ReadText(kLog);
    return from;
  }
  // The restart went ahead: the station restarted, the agent is a new process that goes on after
  // the restart line, and the meter was ended by the restart.
  void ExpectRestarted() {
    ASSERT_TRUE(RestartDone()) << RestartOutput() << MeterLog() << ReadText(kLog);
    EXPECT_NE(RestartOutput().find(AgentEndedByRestart()), std::string::npos) << RestartOutput();
    EXPECT_NE(RestartOutput().find("restart: ended program " + std::to_string(m_tty.Pid()) + " "), std::string::npos)
        << RestartOutput();
    EXPECT_TRUE(m_tty.WaitExit(kWaitMs).ended) << "the meter outlived the restart";
    ASSERT_TRUE(Listening());
    EXPECT_NE(ServicePid(), m_agentBefore);
    EXPECT_FALSE(LiveLineHas(kAgentScript, "RestartSystem"));
    ASSERT_EQ(Event(38).exitCode, 0);
    EXPECT_TRUE(Logged("WA03026I->after")) << ReadText(kLog);
  }

  PtySession m_tty;
  pid_t m_agentBefore = -1;
};

TEST_F(MeterTerminalE2e, YesTypedAtTheTerminalLetsTheRestartGoAhead) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  const size_t from = Ask();
  m_tty.Send("y\r");
  ASSERT_NO_FATAL_FAILURE(ExpectRestarted());
  EXPECT_NE(MeterLog().find(kGoAhead), std::string::npos) << MeterLog();
  // The terminal shows the question and the answer as typed (the answer is no secret: echo on).
  EXPECT_EQ(m_tty.Output().substr(from), std::string(kQuestion) + "y\r\n");
  EXPECT_TRUE(Reported(0)) << ReadText(kLog);
}

TEST_F(MeterTerminalE2e, NoOrLaterTypedAtTheTerminalPostponesUntilTheUserSaysYes) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  size_t postponed = 0;
  for (const char* answer : {"n", "No", "LATER"}) {
    SCOPED_TRACE(answer);
    Ask();
    m_tty.Send(std::string(answer) + "\r");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(MeterLog(), kPostponed) == postponed + 1; }, kWaitMs)) << MeterLog();
    ++postponed;
    // No restart: the line is still to run and the agent is the same.
    EXPECT_TRUE(LiveLineHas(kAgentScript, "RestartSystem")) << ReadText(kAgentScript);
    EXPECT_EQ(RestartOutput(), "");
    EXPECT_EQ(ServicePid(), m_agentBefore);
  }
  // Asked once more, the user lets it go ahead.
  Ask();
  m_tty.Send("yes\r");
  ASSERT_NO_FATAL_FAILURE(ExpectRestarted());
  EXPECT_EQ(CountOf(MeterLog(), "PromptExit:"), 4u) << MeterLog();
  EXPECT_EQ(CountOf(ReadText(kLog), "WA03026I->after"), 1u) << ReadText(kLog);
}

TEST_F(MeterTerminalE2e, NoAnswerInTimeLetsTheRestartGoAhead) {
  ASSERT_NO_FATAL_FAILURE(StartBoth(2));
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(m_tty.WaitFor("Restart now? (y/n, 2 s) ", kWaitMs)) << m_tty.Output();
  ASSERT_TRUE(m_tty.WaitFor("(no answer: the restart goes ahead)", kWaitMs)) << m_tty.Output();
  ASSERT_NO_FATAL_FAILURE(ExpectRestarted());
  EXPECT_NE(MeterLog().find("wait 2 s: restart now"), std::string::npos) << MeterLog();
}

TEST_F(MeterTerminalE2e, TheEndOfInputAtTheQuestionLetsTheRestartGoAhead) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  Ask();
  m_tty.Send("\x04");
  ASSERT_TRUE(m_tty.WaitFor("(no answer: the restart goes ahead)", kWaitMs)) << m_tty.Output();
  ASSERT_NO_FATAL_FAILURE(ExpectRestarted());
  EXPECT_NE(MeterLog().find(kGoAhead), std::string::npos) << MeterLog();
}

TEST_F(MeterTerminalE2e, ALineTypedBeforeTheQuestionAnswersNothing) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  // Typed while nothing was asked; the terminal has taken it (it shows it).
  m_tty.Send("n\r");
  ASSERT_TRUE(m_tty.WaitFor("n\r\n", kWaitMs)) << m_tty.Output();
  const size_t from = Ask();
  // The question waits for an answer typed after it.
  EXPECT_EQ(CountOf(MeterLog(), "PromptExit:"), 0u) << MeterLog();
  m_tty.Send("y\r");
  ASSERT_NO_FATAL_FAILURE(ExpectRestarted());
  EXPECT_NE(MeterLog().find(kGoAhead), std::string::npos) << MeterLog();
  EXPECT_EQ(m_tty.Output().substr(from), std::string(kQuestion) + "y\r\n");
}

// On the 95 family the question comes through the meter's window: its procedure reads the answer
// while the agent's message waits.
class MeterTerminal95E2e : public MeterTerminalE2e {
 protected:
  void Configure(win::StationConfig& cfg) override {
    MeterTerminalE2e::Configure(cfg);
    cfg.family = win::Family::Win95;
  }
  bool IsNt() const override { return false; }
};

TEST_F(MeterTerminal95E2e, TheAnswerTypedAtTheTerminalGoesBackThroughTheWindow) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  Ask();
  m_tty.Send("n\r");
  ASSERT_TRUE(WaitUntil([&] { return MeterLog().find(kPostponed) != std::string::npos; }, kWaitMs)) << MeterLog();
  EXPECT_TRUE(LiveLineHas(kAgentScript, "RestartSystem"));
  EXPECT_EQ(RestartOutput(), "");
  Ask();
  m_tty.Send("y\r");
  ASSERT_NO_FATAL_FAILURE(ExpectRestarted());
  EXPECT_NE(MeterLog().find(kGoAhead), std::string::npos) << MeterLog();
}

// RestartWindows is the user's: the agent hands it to the meter, which restarts the station.
TEST_F(MeterStationTest, ARestartWindowsLineRunByTheMeterRestartsTheStation) {
  WriteAgentWithDistribution("OLE_OA1, SystemEditor, RestartWindows, 1.00.00, , , -\r\n"
                             "OLE_OA1, PackageEditor, LogInformation, 1.00.00, , 4, -done\r\n");
  SetMeterAnswer("restart");
  const pid_t meter = testsupport::StartProgram({Host(kMeter)}, {m_dir + "/meter", {}, {}, false});
  ASSERT_TRUE(MeterServes()) << testsupport::ReadHostFile(m_dir + "/meter.err");
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  const pid_t before = ServicePid();
  ASSERT_EQ(Event(38).exitCode, 0);
  // The agent ran the distribution to its end without restarting: the line went to the user.
  ASSERT_TRUE(Logged("WA03026I->done"));
  ASSERT_TRUE(RestartDone()) << RestartOutput() << MeterLog() << ReadText(kLog);
  const std::string log = MeterLog();
  EXPECT_NE(log.find("UserDist: distribution D42 Office (Immediate) for "), std::string::npos) << log;
  EXPECT_NE(log.find("  RestartWindows: restart started"), std::string::npos) << log;
  EXPECT_NE(log.find("1 line(s) run, 0 failed"), std::string::npos) << log;
  const std::string restart = RestartOutput();
  EXPECT_NE(restart.find("restart: stopped service " + std::string(kServiceName)), std::string::npos) << restart;
  EXPECT_NE(restart.find("boot: started service " + std::string(kServiceName)), std::string::npos) << restart;
  EXPECT_NE(restart.find("restart: ended program " + std::to_string(meter) + " "), std::string::npos) << restart;
  EXPECT_NE(testsupport::ProcessReaper::WaitExit(meter, kWaitMs), 0) << "the meter outlived the restart";
  ASSERT_TRUE(Listening());
  EXPECT_NE(ServicePid(), before);
  // The user's line is done: the meter started again after the restart does not restart again.
  EXPECT_NE(ReadText(kUserScript).find("RestartWindows"), std::string::npos) << ReadText(kUserScript);
  EXPECT_FALSE(LiveLineHas(kUserScript, "RestartWindows")) << ReadText(kUserScript);
  EXPECT_TRUE(Reported(0)) << ReadText(kLog);
  EXPECT_EQ(CountOf(ReadText(kLog), "WA03026I->done"), 1u);
}

// With restarts refused the meter's RestartWindows line fails and nothing restarts.
class RefusedRestartE2e : public MeterStationTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    MeterStationTest::Configure(cfg);
    cfg.restartAction = "refuse";
  }
};

TEST_F(RefusedRestartE2e, ARestartWindowsLineTheStationRefusesFailsInTheMeter) {
  WriteAgentWithDistribution("OLE_OA1, SystemEditor, RestartWindows, 1.00.00, , , -\r\n");
  SetMeterAnswer("restart");
  testsupport::StartProgram({Host(kMeter)}, {m_dir + "/meter", {}, {}, false});
  ASSERT_TRUE(MeterServes()) << testsupport::ReadHostFile(m_dir + "/meter.err");
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  const pid_t before = ServicePid();
  ASSERT_EQ(Event(38).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return MeterLog().find(" line(s) run, ") != std::string::npos; }, kWaitMs)) << MeterLog();
  const std::string log = MeterLog();
  EXPECT_NE(log.find("  RestartWindows: refused"), std::string::npos) << log;
  EXPECT_NE(log.find("0 line(s) run, 1 failed"), std::string::npos) << log;
  EXPECT_EQ(RestartOutput(), "");
  EXPECT_EQ(ServicePid(), before);
}

}  // namespace
}  // namespace e2e
