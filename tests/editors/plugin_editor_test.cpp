// The automation path of method lines against real modules: the recording TESTEDIT.DLL, a module
// without the export and one that is missing. Exceptions and statuses give the results and
// messages they must; GetCommandType 0 hands the line over; every target is tested against the
// locked directories; backups and undo lines reach the sink, and a refused one stops the change;
// the editor is kept from line to line and a running instance is attached to.
#include <gtest/gtest.h>

#include "agent/methods/agent_client.h"
#include "agent/methods/method_executor.h"
#include "agent/methods/variable_table.h"
#include "tests/editors/editor_fixture.h"
#include "tests/methods/sink_recorder.h"

namespace editortest {
namespace {

// Counts matches that do not overlap: the search goes on behind the match just found, so "aa" is
// found once in "aaa". The length of what is the step, so it needs at least one character.
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Runs one executor against real modules. The executor gets plain pointers to m_locked, m_host and
// m_client, so these have to stay alive until it is gone; the order of the members and TearDown
// both see to that.
class PluginEditorTest : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    m_client = agent::AgentClient::Create(agent::TheVariableTable(), "WS17", {});
    agent::MethodExecutorSetup setup;
    setup.localName = "WS17";
    setup.client = m_client;
    setup.lockedDirectories = &m_locked;
    setup.editors = &m_host;
    m_executor = std::make_unique<agent::LoggedMethodExecutor>(std::move(setup));
  }
  // Goes backwards through SetUp: the executor was given the client's pointer, so it ends before
  // the client's reference is released, and the station goes last because ending the executor may
  // still need it.
  void TearDown() override {
    m_executor.reset();
    m_client->Release();
    EditorFixture::TearDown();
  }
  // Sends the line with the recording sink. Tests that need another version or no sink call
  // Execute themselves.
  int Run(const std::string& method, const std::string& data, const std::string& editor = "TestEditor") {
    return m_executor->Execute(Line(editor, method, data), m_sink.Sink());
  }

  agent::LockedDirectories m_locked{"C:\\PRIVATE"};
  agent::PluginEditorHost m_host;
  agent::AgentClient* m_client = nullptr;
  testsupport::SinkRecorder m_sink;
  std::unique_ptr<agent::LoggedMethodExecutor> m_executor;
};

// The log of the agent is removed before each case, but the editor's call log grows through the
// whole table. The check at the end wants the calls of "success" at position 0, so that case has
// to stay first.
TEST_F(PluginEditorTest, ExceptionsAndStatusesGiveTheirResultsAndMessages) {
  struct Case {
    const char* name;
    const char* method;
    const char* data;
    int result;
    std::vector<std::string> log;  // lines expected in WSAGENT.LOG, in order
  };
  // The data of Raise is a code and a description. Code -5 still counts as done, -2 gives
  // cancelled, -3 stop and -7 failed; the first three log a warning (W), the last an error (X).
  const Case cases[] = {
      {"success", "Note", "hello", agent::MethodOk, {}},
      {"warning only", "Raise", "-5, Disk almost full", agent::MethodOk,
       {"WA02023W->Method returned a warning: TestEditor, Raise, Data--5, Disk almost full", "WA02026W->Disk almost full"}},
      {"cancelled", "Raise", "-2, The user said no", agent::MethodCancelled,
       {"WA02023W->Method returned a warning", "WA02026W->The user said no"}},
      {"stop", "Raise", "-3, Restart first", agent::MethodStop, {"WA02026W->Restart first"}},
      {"other code", "Raise", "-7, Broken", agent::MethodFailed,
       {"WA02024X->Method Failed: TestEditor, Raise, Data--7, Broken", "WA02026X->Broken"}},
      {"no description", "Raise", "-7", agent::MethodFailed,
       {"WA02026X->Method 'Raise ' failed in the TestEditor Editor."}},
      {"plain status", "Status", "80004005", agent::MethodFailed,
       {"WA02024X->Method Failed", "WA02026X->Object provided no additional information."}},
      {"unknown method", "Nope", "x", agent::MethodFailed, {"WA02026X->Method 'Nope' not supported in the TestEditor Editor."}},
      {"throws inside", "Crash", "", agent::MethodFailed,
       {"WA02026X->Internal error in the editor: crashed on purpose"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(Host(kLog).c_str());
    EXPECT_EQ(Run(c.method, c.data), c.result);
    const std::string log = LogText();
    // Each search starts where the previous line was found, which makes the order of the expected
    // lines count. The start is the match itself, not its end, so two equal lines in a row would
    // be satisfied by one.
    size_t at = 0;
    for (const std::string& line : c.log) {
      at = log.find(line, at);
      // Has to be an ASSERT: after a miss at is npos and the next search would start from there.
      // It leaves the whole test, so later cases do not run.
      ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }
    // An empty list means that the log must be empty, not that it goes unchecked. A success which
    // logs something fails here.
    if (c.log.empty()) {
      EXPECT_EQ(log, "");
    }
  }
  // The editor was made once and asked in the order the protocol gives.
  EXPECT_EQ(EditorCalls().find("VerifyVersion|1.00.00\r\nGetCommandType|Note,-hello\r\nGetTargetFiles|Note,-hello\r\n"
                               "GetBackupFiles|Note,-hello\r\nGetUndoScript|Note,-hello\r\nNote|hello\r\n"),
            0u)
      << EditorCalls();
}

// The line has to reach the user context's file exactly as it was given, with CR LF behind it, and
// the result is MethodHandled instead of MethodOk because the agent did not run the method.
TEST_F(PluginEditorTest, CommandTypeWithoutRunInAgentHandsTheLineToTheUserContext) {
  EXPECT_EQ(Run("UserSide", "C:\\APP\\SETUP.EXE"), agent::MethodHandled);
  EXPECT_EQ(ReadText(kUserLines), Line("TestEditor", "UserSide", "C:\\APP\\SETUP.EXE") + "\r\n");
  const std::string calls = EditorCalls();
  // GetTargetFiles is the question that follows GetCommandType, so its absence shows that work on
  // the line ended with the command type.
  EXPECT_EQ(calls.find("GetTargetFiles"), std::string::npos) << calls;
  // The bar matters: the question is logged as "GetCommandType|UserSide,-...", which holds the
  // name too, and only the call of the method itself gives "UserSide|".
  EXPECT_EQ(calls.find("UserSide|"), std::string::npos) << calls;
  // A failing GetCommandType leaves the line to the agent.
  EXPECT_EQ(Run("NoType", "x"), agent::MethodOk);
  EXPECT_NE(EditorCalls().find("NoType|x"), std::string::npos);
}

TEST_F(PluginEditorTest, EveryTargetIsTestedAgainstTheLockedDirectories) {
  // Only the second target is locked, and it is written in small letters behind a blank. The list
  // must be split, trimmed and compared without case, and one locked entry fails the whole line.
  EXPECT_EQ(Run("Targets", "C:\\APP\\A.DLL; c:\\private\\B.DLL"), agent::MethodFailed);
  EXPECT_NE(LogText().find("WA57348X->Security violation"), std::string::npos) << LogText();
  // Searches everything logged so far, so it has to come before the next Run, whose allowed call
  // does write "Targets|".
  EXPECT_EQ(EditorCalls().find("Targets|"), std::string::npos);
  // PRIVATEER begins with the same letters as the locked PRIVATE but is another directory: a
  // comparison of bare prefixes would refuse it.
  EXPECT_EQ(Run("Targets", "C:\\PRIVATEER\\A.DLL"), agent::MethodOk);
  // When the editor cannot name its targets, nothing can be tested against the locked directories,
  // so the line fails instead of going ahead.
  EXPECT_EQ(Run("NoTargets", ""), agent::MethodFailed);
  EXPECT_NE(LogText().find("WA02026X->Could not obtain a list of files the TestEditor Editor was going to modify"),
            std::string::npos)
      << LogText();
}

TEST_F(PluginEditorTest, BackupsAndUndoLinesGoToTheSinkAndARefusalStopsTheChange) {
  EXPECT_EQ(Run("Backup", "C:\\APP\\A.INI"), agent::MethodOk);
  // The backup notice comes before the undo line. The 17 in that line equals the length of the
  // data behind the hyphen: "undo" has 4 characters, the blank 1 and the path 12.
  EXPECT_EQ(m_sink.notices,
            (std::vector<testsupport::SinkRecorder::Notice>{
                {agent::NotifyBackupFiles, "C:\\APP\\A.INI"},
                {agent::NotifyUndoScript, "OLE_OA1, TestEditor, Note, 1.00.00, , 17, -undo C:\\APP\\A.INI"}}));
  // From here on the sink turns down this one file. The refusal has to end the line before the
  // editor's own method is called, or the file would be changed with no way back.
  m_sink.refuse = "C:\\APP\\B.INI";
  EXPECT_EQ(Run("Backup", "C:\\APP\\B.INI"), agent::MethodFailed);
  EXPECT_NE(LogText().find("WA02026X->File Error:Could not create undo for C:\\APP\\B.INI"), std::string::npos)
      << LogText();
  EXPECT_EQ(EditorCalls().find("Backup|C:\\APP\\B.INI"), std::string::npos) << EditorCalls();
  // No sink: nothing is asked.
  EXPECT_EQ(m_executor->Execute(Line("TestEditor", "Backup", "C:\\APP\\C.INI"), agent::NotificationSink()), agent::MethodOk);
  // The lines for A.INI and B.INI asked once each; the one for C.INI ran with an empty sink and
  // added nothing, so the count stays at 2.
  EXPECT_EQ(CountOf(EditorCalls(), "GetBackupFiles"), 2u);
}

// The serial numbers of the objects that answered "Instance", in order, and the local names
// they had.
std::vector<std::string> Instances(const std::string& calls) {
  std::vector<std::string> out;
  const std::string mark = "Instance serial|";
  // An entry is what stands between the mark and the CR LF: "Instance serial|3 WS17" gives "3
  // WS17", the serial number, a blank and the local name.
  for (size_t at = calls.find(mark); at != std::string::npos; at = calls.find(mark, at + 1))
    out.push_back(calls.substr(at + mark.size(), calls.find("\r\n", at) - at - mark.size()));
  return out;
}

TEST_F(PluginEditorTest, TheEditorIsKeptFromLineToLineAndAnActiveOneIsAttachedTo) {
  EXPECT_EQ(Run("Instance", ""), agent::MethodOk);
  EXPECT_EQ(Run("Instance", ""), agent::MethodOk);
  // Another editor replaces it; coming back makes a new one.
  EXPECT_EQ(Run("Instance", "", "ActiveEditor"), agent::MethodOk);
  // The host keeps one editor only, so the first TestEditor object was given up for ActiveEditor
  // and this line cannot get it back: seen[3] has to differ from seen[0].
  EXPECT_EQ(Run("Instance", ""), agent::MethodOk);
  std::vector<std::string> seen = Instances(EditorCalls());
  ASSERT_EQ(seen.size(), 4u) << EditorCalls();
  EXPECT_EQ(seen[0], seen[1]);  // the same object both times
  EXPECT_NE(seen[0].find(" WS17"), std::string::npos) << seen[0];  // LocalName was put
  EXPECT_NE(seen[2], seen[0]);
  EXPECT_NE(seen[3], seen[0]);
  // Keeps the serial number alone. The local name behind the blank will be another one when the
  // second executor has put its own.
  const std::string active = seen[2].substr(0, seen[2].find(' '));
  // The running object of the active class is the one a second executor gets.
  agent::PluginEditorHost otherHost;
  // This executor has its own host, so it cannot find the object among kept editors. Only
  // attaching to the running instance can give the same serial number, even though m_host has
  // meanwhile gone back to TestEditor.
  agent::MethodExecutorSetup setup;
  setup.localName = "WS18";
  setup.editors = &otherHost;
  agent::MethodExecutor other(std::move(setup));
  ::unlink(Host(kEditorLog).c_str());
  EXPECT_EQ(other.Execute(Line("ActiveEditor", "Instance", ""), agent::NotificationSink()), agent::MethodOk);
  seen = Instances(EditorCalls());
  ASSERT_EQ(seen.size(), 1u) << EditorCalls();
  // Same serial number but the new name: LocalName is put on an attached object as well, not just
  // on one newly made.
  EXPECT_EQ(seen[0], active + " WS18");
}

TEST_F(PluginEditorTest, EditorsThatCannotBeMadeFailWith3013AndTheNextLineTriesAgain) {
  struct Case {
    const char* editor;
    const char* module;  // null: not registered at all
    const char* status;
  };
  // Each case stops at another stage: the module does not load, it lacks the export, the name has
  // no class, the name is too long. The last is 27 characters plus the 10 of ".NAS_Batch", 37
  // against the 31 allowed.
  const Case cases[] = {
      {"Missing", "C:\\EDITORS\\NONE.DLL", "(errno=8007007e)"},
      {"NoFactory", "C:\\EDITORS\\NOFACT.DLL", "(errno=800401f9)"},
      {"Unregistered", nullptr, "(errno=80040154)"},
      {"AnEditorNameFarTooLongToUse", nullptr, "(errno=800401f3)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.editor);
    // The counter supplies the last digit of the class id, so the registered cases get ...0101 and
    // ...0102. It has room for one digit, enough for nine registered cases.
    if (c.module) Register(std::string(c.editor) + ".NAS_Batch", "{7E57ED17-0000-4000-8000-00000000010" + std::to_string(++n) + "}", c.module);
    ::unlink(Host(kLog).c_str());
    EXPECT_EQ(Run("Note", "x", c.editor), agent::MethodFailed);
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string("WA03013X->Unable to initialize the '") + c.editor + "' editor."), std::string::npos) << log;
    EXPECT_NE(log.find(c.status), std::string::npos) << log;
  }
  // Once the module is there the same editor is made.
  InstallModule(std::string(DESKWARD_TEST_EDITOR_DIR) + "/TESTEDIT.DLL", "C:\\EDITORS\\NONE.DLL");
  EXPECT_EQ(Run("Note", "x", "Missing"), agent::MethodFailed);  // its class is not one TESTEDIT serves
  EXPECT_NE(LogText().find("(errno=80040111)"), std::string::npos) << LogText();
  // Points the same name at a class the module does serve. The executor is still the one that
  // failed before, so this shows that a failure is not remembered.
  Register("Missing.NAS_Batch", kTestClass, "C:\\EDITORS\\NONE.DLL");
  EXPECT_EQ(Run("Note", "found", "Missing"), agent::MethodOk);
  EXPECT_NE(EditorCalls().find("Note|found"), std::string::npos);
}

// Both ends are refused, 0.00.00 and 9.00.00, each with its own wording, while 2.00.00 passes. The
// log is not cleared in between; the version number in each message keeps the searches apart.
TEST_F(PluginEditorTest, AVersionTheEditorRefusesFailsTheLine) {
  EXPECT_EQ(m_executor->Execute(Line("TestEditor", "Note", "x", "0.00.00"), m_sink.Sink()), agent::MethodFailed);
  EXPECT_NE(LogText().find("WA02026X->Unsupported version number 0.00.00 for the TestEditor Editor."), std::string::npos)
      << LogText();
  EXPECT_EQ(m_executor->Execute(Line("TestEditor", "Note", "x", "9.00.00"), m_sink.Sink()), agent::MethodFailed);
  EXPECT_NE(LogText().find("WA02026X->Unsupported version number 9.00.00."), std::string::npos) << LogText();
  EXPECT_EQ(m_executor->Execute(Line("TestEditor", "Note", "x", "2.00.00"), m_sink.Sink()), agent::MethodOk);
}

}  // namespace
}  // namespace editortest
