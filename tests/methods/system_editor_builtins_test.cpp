// The SystemEditor and PackageEditor built-ins through the executor, with a scripted double of
// the actions above the method layer: the restart's order of steps and its wait, the prompt's
// answers, the restart limit, the copy of UpdateFileInUse, WinExec's prevent check and the hand
// to the user context, and the log methods' lines.
#include "agent/methods/file_service.h"
#include "agent/methods/system_editor_builtins.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/log/log_fixture.h"
#include "tests/methods/sink_recorder.h"

namespace {

// Records every call in `calls`; the wait's clock advances 1000 ms per turn.
class ScriptedActions : public agent::SystemActions {
 public:
  // 0 lets a restart go on to the limit check, 1 fails the line with promptMessage as its text,
  // and 3 ends the line with MethodStop before the limit is asked.
  int promptAnswer = 0;
  std::string promptMessage;
  bool allow = true;
  bool restartStarted = true;
  // -1 never matches, because WaitTurn compares after counting up from 0.
  int clearFlagAfterTurns = -1;  // the system clears the wait flag after this many turns
  int stopAfterTurns = -1;       // the agent is told to stop after this many turns
  int copyResult = 0;
  int turns = 0;
  // Starting above zero makes the test measure elapsed time: a wait that compared the clock itself
  // with 300000 would end after 295 turns (5000 + 295 * 1000) instead of 300.
  uint32_t now = 5000;
  std::vector<std::string> calls;

  // The message is written for answer 1 only, so a text that turns up in the log must have come
  // through that answer. The unnamed char is not recorded.
  int PromptUser(const std::string& data, char, const std::string& localName, std::string* message) override {
    calls.push_back("prompt " + data + " @" + localName);
    if (promptAnswer == 1) *message = promptMessage;
    return promptAnswer;
  }
  bool AllowRestart(std::string* message) override {
    calls.push_back("allow");
    if (!allow) *message = "asked too often";
    return allow;
  }
  bool RequestRestart() override {
    calls.push_back("restart");
    return restartStarted;
  }
  // Nothing sleeps here: the clock jumps, so a five-minute wait passes at once. The count goes up
  // before the comparison, so clearFlagAfterTurns = 4 clears the flag during the fourth turn.
  void WaitTurn() override {
    ++turns;
    now += 1000;
    if (turns == clearFlagAfterTurns) agent::RestartWaitFlag() = 0;
  }
  uint32_t TickCount() override { return now; }
  // Negative means never. With stopAfterTurns = 2 the answer turns true once the second turn is
  // over and stays true.
  bool ShuttingDown() override { return stopAfterTurns >= 0 && turns >= stopAfterTurns; }
  // Records the flags in decimal and whether a sink was passed. Only result 1 puts an error into
  // the context, whose path the log is then expected to show.
  int CopyPath(agent::FileOpContext& ctx, const std::string& source, const std::string& destination, uint32_t flags,
               const std::string&, const agent::LockedDirectories*, const agent::NotificationSink& sink) override {
    calls.push_back("copy " + source + " -> " + destination + " flags " + std::to_string(flags) +
                    (sink ? " with sink" : ""));
    if (copyResult == 1) ctx.SetError(-105, source, 0);
    return copyResult;
  }
};

class Variables : public agent::VariableSource {
 public:
  // Names are compared as whole references, with "%[" and "]" and in this exact case. For other
  // names it answers false and leaves *value alone.
  bool GetVariable(const std::string& name, std::string* value) override {
    if (name == "%[APPDIR]") *value = "C:\\APP";
    else if (name == "%[USERNAME]") *value = "j.smith";
    else return false;
    return true;
  }
  // 2 marks a per-user variable, which sends a built-in line to the user context; other names get
  // 3.
  uint32_t GetVariableFlags(const std::string& name) override { return name == "%[USERNAME]" ? 2 : 3; }
};

// Holds a reference to the call list of ScriptedActions, so preparing and resuming land in the
// same sequence as the actions and their relative order can be checked.
class RecordingExecutor : public agent::LoggedMethodExecutor {
 public:
  RecordingExecutor(agent::MethodExecutorSetup setup, std::vector<std::string>& calls)
      : LoggedMethodExecutor(std::move(setup)), m_calls(calls) {}
  void PrepareForRestart() override { m_calls.push_back("prepare"); }
  void ResumeAfterRestart() override { m_calls.push_back("resume"); }

 private:
  std::vector<std::string>& m_calls;
};

class SystemEditorTest : public logtest::LogFixture {
 protected:
  // The methods are registered once per test and shared by its Run calls. The callback records
  // "close link", which shows when the manager link is given up.
  void SetUp() override {
    LogFixture::SetUp();
    agent::RegisterSystemEditorMethods(m_builtins, m_actions, [this] { m_actions.calls.push_back("close link"); });
  }
  // Builds a new executor for the line and empties the call list, so the expectations see the last
  // line only. The turns, the clock, the scripted answers and the log carry over to the next Run
  // in the same test.
  int Run(const std::string& line, bool preventExecution = false) {
    agent::MethodExecutorSetup setup;
    setup.localName = "WS17";
    setup.client = &m_variables;
    setup.builtins = &m_builtins;
    setup.preventExecution = preventExecution;
    RecordingExecutor executor(std::move(setup), m_actions.calls);
    m_actions.calls.clear();
    return executor.Execute(line, m_sink.Sink());
  }
  std::string UserLines() { return ReadText("C:\\AGENT\\WSAGENT.UTP"); }

  ScriptedActions m_actions;
  Variables m_variables;
  agent::BuiltinMethods m_builtins;
  testsupport::SinkRecorder m_sink;
};

using Calls = std::vector<std::string>;

TEST_F(SystemEditorTest, RestartNowWaitsFiveMinutesThenResumesAndStops) {
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , 3, -Now"), agent::MethodStop);
  // The dash that opens the data field is not part of the data: "-Now" reaches the prompt as
  // "Now".
  EXPECT_EQ(m_actions.calls, (Calls{"close link", "prompt Now @WS17", "allow", "prepare", "restart", "resume"}));
  EXPECT_EQ(m_actions.turns, 300);  // 300000 ms in turns of 1000 ms
  // No turn cleared the flag here, so the code that waited must reset it itself when the time runs
  // out.
  EXPECT_EQ(agent::RestartWaitFlag().load(), 0u);
}

TEST_F(SystemEditorTest, TheWaitEndsWhenTheFlagIsClearedOrTheAgentStops) {
  m_actions.clearFlagAfterTurns = 4;
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , 3, -Now"), agent::MethodStop);
  EXPECT_EQ(m_actions.turns, 4);
  EXPECT_EQ(m_actions.calls.back(), "resume");
  // The system going down stops the agent: nothing is resumed.
  m_actions.turns = 0;
  m_actions.clearFlagAfterTurns = -1;
  // Works only because turns went back to 0: left at 4 from the first half, ShuttingDown would be
  // true before the first turn.
  m_actions.stopAfterTurns = 2;
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , 3, -Now"), agent::MethodStop);
  EXPECT_EQ(m_actions.calls, (Calls{"close link", "prompt Now @WS17", "allow", "prepare", "restart"}));
  EXPECT_EQ(agent::RestartWaitFlag().load(), 0u);
}

// Preparation has already happened when the request is refused, so it must be undone by the
// resume. The line still answers MethodStop.
TEST_F(SystemEditorTest, ARefusedRestartDoesNotWait) {
  m_actions.restartStarted = false;
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , 3, -Now"), agent::MethodStop);
  EXPECT_EQ(m_actions.turns, 0);
  EXPECT_EQ(m_actions.calls, (Calls{"close link", "prompt Now @WS17", "allow", "prepare", "restart", "resume"}));
}

TEST_F(SystemEditorTest, ThePromptsAnswers) {
  const std::string line = "OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , , -Prompt, %[APPDIR], Close all, Timeout=60";
  m_actions.promptAnswer = 3;
  EXPECT_EQ(Run(line), agent::MethodStop);
  // The reference is replaced by its value before the prompt sees the data, and a declined prompt
  // gets no further than the prompt itself.
  EXPECT_EQ(m_actions.calls, (Calls{"close link", "prompt Prompt, C:\\APP, Close all, Timeout=60 @WS17"}));
  EXPECT_EQ(agent::RestartWaitFlag().load(), 0u);
  m_actions.promptAnswer = 1;
  m_actions.promptMessage = "Dos Variable 'X' is undefined";
  EXPECT_EQ(Run(line), agent::MethodFailed);
  EXPECT_NE(LogText().find("Dos Variable 'X' is undefined"), std::string::npos) << LogText();
  EXPECT_EQ(m_actions.calls.size(), 2u);
}

// The limit is asked after the prompt but before the preparation, so a refusal leaves nothing to
// resume.
TEST_F(SystemEditorTest, TheRestartLimitFailsTheLineBeforeAnythingIsPrepared) {
  m_actions.allow = false;
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , 3, -Now"), agent::MethodFailed);
  EXPECT_EQ(m_actions.calls, (Calls{"close link", "prompt Now @WS17", "allow"}));
  EXPECT_NE(LogText().find("asked too often"), std::string::npos);
}

TEST_F(SystemEditorTest, UpdateFileInUseCopiesWithFlag20AndTheSink) {
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, UpdateFileInUse, 1.00.00, , , -%[APPDIR]\\NEW.DLL, C:\\WIN\\X.DLL"),
            agent::MethodOk);
  // The recorded 32 is hexadecimal 20, printed in decimal.
  EXPECT_EQ(m_actions.calls, (Calls{"close link", "copy C:\\APP\\NEW.DLL -> C:\\WIN\\X.DLL flags 32 with sink"}));
  m_actions.copyResult = 1;
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, UpdateFileInUse, 1.00.00, , , -C:\\A.DLL, C:\\WIN\\X.DLL"), agent::MethodFailed);
  EXPECT_NE(LogText().find("C:\\A.DLL"), std::string::npos) << LogText();
}

TEST_F(SystemEditorTest, WinExecIsCheckedThenHandedToTheUser) {
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, WinExec, 1.00.00, , , -NOTEPAD.EXE", true), agent::MethodFailed);
  EXPECT_NE(LogText().find("WA57348X->Security violation"), std::string::npos) << LogText();
  EXPECT_EQ(LogText().find("WA02024"), std::string::npos) << "reported once only";
  // A refused line must not be queued for the user either, or it would run there after all.
  EXPECT_FALSE(Exists("C:\\AGENT\\WSAGENT.UTP"));
  // The agent's own programs may run; the comparison keeps case.
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, WinExec, 1.00.00, , , -C:\\DESKWARD\\DESKWARD.EXE -U", true),
            agent::MethodHandled);
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, WinExec, 1.00.00, , , -C:\\DESKWARD\\deskward.exe -U", true),
            agent::MethodFailed);
  // Without preventExecution a program outside the agent's directory is handed on as well.
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, WinExec, 1.00.00, , , -%[APPDIR]\\TOOL.EXE"), agent::MethodHandled);
  // Only the two handed-on lines are queued, in order. They are stored as received, with %[APPDIR]
  // unexpanded.
  EXPECT_EQ(UserLines(),
            "OLE_OA1, SystemEditor, WinExec, 1.00.00, , , -C:\\DESKWARD\\DESKWARD.EXE -U\r\n"
            "OLE_OA1, SystemEditor, WinExec, 1.00.00, , , -%[APPDIR]\\TOOL.EXE\r\n");
}

TEST_F(SystemEditorTest, LinesForTheUserAndTheServiceRefusal) {
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, RestartWindows, 1.00.00, , 3, -Now"), agent::MethodHandled);
  // A per-user variable makes any built-in line the user's.
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , , -Prompt, %[USERNAME], Text"),
            agent::MethodHandled);
  // The list belongs to the second line: the link is closed, but no prompt is shown, since the
  // line left for the user context first.
  EXPECT_EQ(m_actions.calls, (Calls{"close link"}));
  EXPECT_EQ(UserLines(), "OLE_OA1, SystemEditor, RestartWindows, 1.00.00, , 3, -Now\r\n"
                         "OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , , -Prompt, %[USERNAME], Text\r\n");
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, ExitWindowsExec, 1.00.00, , 3, -Now"), agent::MethodFailed);
  EXPECT_NE(LogText().find("This function is not available in the service."), std::string::npos) << LogText();
}

// The link is closed even though the line then fails.
TEST_F(SystemEditorTest, OtherSystemEditorMethodsGoToTheEditorAfterTheLinkIsClosed) {
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, SetVariable, 1.00.00, , 5, -A=B=C"), agent::MethodFailed);
  EXPECT_EQ(m_actions.calls, (Calls{"close link"}));
  EXPECT_NE(LogText().find("WA03013"), std::string::npos) << LogText();
}

TEST_F(SystemEditorTest, TheLogMethods) {
  struct Case {
    const char* method;
    int result;
    const char* line;
  };
  // The letter after the message number follows the severity, and so does the result: a logged
  // error fails its own line. The log grows over the loop, but the letters keep the three searches
  // apart.
  for (const Case& c : {Case{"LogInformation", agent::MethodOk, "WA03026I->Disk almost full"},
                        Case{"LogWarning", agent::MethodWarning, "WA03026W->Disk almost full"},
                        Case{"LogError", agent::MethodFailed, "WA03026X->Disk almost full"}}) {
    EXPECT_EQ(Run(std::string("OLE_OA1, PackageEditor, ") + c.method + ", 1.00.00, , 16, -Disk almost full"),
              c.result)
        << c.method;
    EXPECT_NE(LogText().find(c.line), std::string::npos) << c.method << "\n" << LogText();
  }
  EXPECT_TRUE(m_actions.calls.empty()) << "PackageEditor lines keep the manager link";
  // Checked after the LogError case, whose failure must not add a second, general message to the
  // log.
  EXPECT_EQ(LogText().find("WA02024"), std::string::npos) << LogText();
}

}  // namespace
