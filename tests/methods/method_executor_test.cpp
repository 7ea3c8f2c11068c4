// MethodExecutor: the line checks, the conditional evaluator's answers, built-in methods, the
// plug-in editor protocol (through a scripted editor), the locked-directory test, the 128/130
// announcements and ExpandVariables, each outcome checked in WSAGENT.LOG.
#include "agent/methods/method_executor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <vector>

#include "tests/log/log_fixture.h"
#include "tests/methods/sink_recorder.h"

namespace {

using agent::EditorCall;
using agent::MethodLine;

// Variables by upper-case name; per-user ones answer flags 2.
class TableVariables : public agent::VariableSource {
 public:
  // Keys are compared exactly as std::map does, with no case folding here, so a test has to store
  // a name in the same case in which the lookup will ask for it.
  std::map<std::string, std::string> values;
  std::vector<std::string> perUser;
  // An unknown name returns false and leaves *value alone, while a variable with an empty value is
  // still found and returns true. ExpandVariables depends on that difference: "%[EMPTY]" expands
  // to nothing, "%[NOPE]" is an error.
  bool GetVariable(const std::string& name, std::string* value) override {
    auto it = values.find(Bare(name));
    if (it == values.end()) return false;
    *value = it->second;
    return true;
  }
  // A name missing from perUser answers 3, even one that has no value at all. Answer 2 is what
  // later turns into the per-user command type.
  uint32_t GetVariableFlags(const std::string& name) override {
    for (const std::string& p : perUser)
      if (p == Bare(name)) return 2;
    return 3;
  }

 private:
  static std::string Bare(const std::string& name) {
    // Accepts both the bare name and the bracketed form: "%[WINDIR]" has 9 characters, so
    // substr(2, 6) gives "WINDIR". The size test keeps "%[]" as it is, and the last character is
    // dropped without looking at it.
    return name.size() > 3 && name.rfind("%[", 0) == 0 ? name.substr(2, name.size() - 3) : name;
  }
};

// Gives one preset answer whatever the line says and never rewrites the line, so a test decides
// the evaluator's verdict by itself. The stored count and the user mark show which side calls the
// executor made.
class ScriptedConditions : public agent::LineConditions {
 public:
  // This default lets the line go on to the built-in methods and editors, so tests that are not
  // about conditions need not set it.
  int answer = agent::ConditionRun;
  int stored = 0;
  bool userMark = false;
  int EvaluateLine(std::string*) override { return answer; }
  std::string Message() const override { return "ERROR:  ENDIF statement does not have a mathing IF statement."; }
  void StoreStack() override { ++stored; }
  void SetUserMark() override { userMark = true; }
};

// What the scripted editor answers; every call is recorded in `calls`.
struct EditorScript {
  // A default EditorCall counts as a success, so each case fills in just the call that should go
  // wrong.
  EditorCall verify;
  EditorCall commandTypeCall;
  // With 3 the line runs here. A case sets 0 to have the line handed to the user context instead.
  uint32_t commandType = 3;
  EditorCall targetsCall;
  // Lies outside C:\DATA, so a case with locked directories passes the target test unless it names
  // other targets.
  std::string targets = "C:\\APP\\A.DLL";
  std::string backups, undo;
  EditorCall invoke;
};

class ScriptedEditor : public agent::EditorObject {
 public:
  // Both arguments are kept as references into the host, so the host must outlive the editor, and
  // a script changed later also changes the answers of an editor that already exists.
  ScriptedEditor(const EditorScript& script, std::vector<std::string>& calls) : m_script(script), m_calls(calls) {}
  void SetLocalName(const std::string& name) override { m_calls.push_back("LocalName=" + name); }
  void SetClient(agent::VariableSource* client) override { m_calls.push_back(client ? "Client" : "NoClient"); }
  EditorCall VerifyVersion(const std::string& version) override { return Call("VerifyVersion " + version, m_script.verify); }
  EditorCall GetCommandType(const std::string& argument, uint32_t* flags) override {
    // The flags are written on success only; after a failed call the caller still has the value it
    // passed in.
    if (m_script.commandTypeCall.Ok()) *flags = m_script.commandType;
    return Call("GetCommandType " + argument, m_script.commandTypeCall);
  }
  // The list is filled in even when the scripted status is a failure, so the executor has to go by
  // the status and not by the text it received.
  EditorCall GetTargetFiles(const std::string&, std::string* answer) override {
    *answer = m_script.targets;
    return Call("GetTargetFiles", m_script.targetsCall);
  }
  // Backup and undo queries cannot fail in this script; an empty answer stands for having nothing
  // to announce.
  EditorCall GetBackupFiles(const std::string&, std::string* answer) override {
    *answer = m_script.backups;
    return Call("GetBackupFiles", {});
  }
  EditorCall GetUndoScript(const std::string&, std::string* answer) override {
    *answer = m_script.undo;
    return Call("GetUndoScript", {});
  }
  EditorCall Invoke(const std::string& method, const std::string& data) override {
    return Call("Invoke " + method + " " + data, m_script.invoke);
  }

 private:
  // The call is recorded before its answer is given, so refused calls are listed too. This is what
  // lets calls.back() name the step at which the executor stopped.
  EditorCall Call(const std::string& what, const EditorCall& answer) {
    m_calls.push_back(what);
    return answer;
  }
  const EditorScript& m_script;
  std::vector<std::string>& m_calls;
};

class ScriptedHost : public agent::EditorHost {
 public:
  EditorScript script;
  int32_t initStatus = 0;
  int32_t createStatus = 0;  // negative: the editor cannot be created
  std::vector<std::string> calls;
  int32_t Initialize() override {
    calls.push_back("Initialize");
    return initStatus;
  }
  // Records the attempt before it can fail, so a count of "Create ..." entries includes failed
  // creations. The status is written in both outcomes, and a negative one comes with a null
  // editor.
  std::unique_ptr<agent::EditorObject> Create(const std::string& progId, int32_t* status) override {
    calls.push_back("Create " + progId);
    *status = createStatus;
    if (createStatus < 0) return nullptr;
    return std::make_unique<ScriptedEditor>(script, calls);
  }
};

// The message numbers of the log's lines, in order.
std::vector<unsigned> LoggedNumbers(const std::string& log) {
  std::vector<unsigned> numbers;
  // The first search takes "WA" wherever it stands, later ones need a line feed in front, so "WA"
  // inside a message text further on is not taken for a number.
  for (size_t at = log.find("WA"); at != std::string::npos; at = log.find("\nWA", at)) {
    // Steps over the prefix, which is three characters long when the hit begins with the line feed
    // and two at the first hit.
    at += log[at] == '\n' ? 3 : 2;
    size_t end = at;
    while (end < log.size() && std::isdigit(static_cast<unsigned char>(log[end]))) ++end;
    // Five digits or more are needed, so a word such as "WARNING" is ignored. In
    // "WA02026X->Broken" the digits are 02026, and the conversion drops the leading zero to give
    // 2026.
    if (end - at >= 5) numbers.push_back(static_cast<unsigned>(std::stoul(log.substr(at, end - at))));
  }
  return numbers;
}

// Holds the collaborators by value and hands their addresses to the executors, so what an executor
// did can be read from these members after it is gone.
class MethodExecutorTest : public logtest::LogFixture {
 protected:
  // lockedDirectories is left unset on purpose of the default: without a list no target test takes
  // place, and a case that wants one adds it to the returned setup.
  agent::MethodExecutorSetup MakeSetup() {
    agent::MethodExecutorSetup setup;
    setup.localName = "WS17";
    setup.client = &m_variables;
    setup.conditions = &m_conditions;
    setup.builtins = &m_builtins;
    setup.editors = &m_host;
    return setup;
  }
  // Builds a new executor for each line, so no editor made for one case is reused in the next.
  // Tests about reuse keep their own executor instead. The recording sink is passed along, which
  // makes the executor ask for backups and undo lines.
  int Run(const std::string& line, agent::MethodExecutorSetup setup) {
    agent::LoggedMethodExecutor executor(std::move(setup));
    return executor.Execute(line, m_sink.Sink());
  }
  // Lines meant for the user context are collected in this file, each ended by a carriage return
  // and line feed.
  std::string UserContext() { return ReadText("C:\\AGENT\\WSAGENT.UTP"); }

  TableVariables m_variables;
  ScriptedConditions m_conditions;
  agent::BuiltinMethods m_builtins;
  ScriptedHost m_host;
  testsupport::SinkRecorder m_sink;
  agent::LockedDirectories m_locked{"C:\\DATA"};
};

// The cast makes the value negative, which is how a failed status is recognised. The log prints
// the same bits as unsigned hex, "(errno=80004005)".
constexpr int32_t kFailedStatus = static_cast<int32_t>(0x80004005);

// An editor exception has one common status; the code inside it separates warning, cancel and stop
// from a plain failure.
EditorCall Exception(int16_t code, std::string description) {
  return {agent::kEditorException, code, std::move(description)};
}

// One line through the editors' path.
struct EditorCase {
  const char* name;
  std::string line;
  EditorScript script;
  // When false, the setup has no list at all, which is not the same as a list that matches
  // nothing.
  bool locked;                     // C:\DATA is locked
  int result;
  std::vector<unsigned> logged;    // message numbers in order
  std::string logHas;              // a text the log must hold
  // Empty means the last call is not checked, not that no call was made.
  std::string lastCall;            // the editor's last call
};

// Each row changes one step of the editor protocol: version, command type, target files, then the
// method itself. The expected last call shows how far the line got, for example "GetTargetFiles"
// when a target is refused before anything is invoked.
TEST_F(MethodExecutorTest, EditorLines) {
  // The data is what follows the first dash, "Now", and its 3 characters agree with the length
  // field.
  const std::string line = "OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , 3, -Now";
  EditorScript warn;
  // Warning, cancel and stop are logged as 2023 plus 2026 with the editor's text, while real
  // failures use 2024 plus 2026. Only the result tells the first three apart.
  warn.invoke = Exception(agent::kEditorWarningOnly, "Disk almost full");
  EditorScript cancel;
  cancel.invoke = Exception(agent::kEditorUserCancelled, "Cancelled by the user");
  EditorScript stop;
  stop.invoke = Exception(agent::kEditorStopWork, "Postponed");
  EditorScript failed;
  // 7 has no special meaning to the executor, so it is handled as an ordinary failure.
  failed.invoke = Exception(7, "Broken");
  EditorScript silent;
  // Without a description the log must still say something, so the executor writes its own
  // sentence with the method and editor names.
  silent.invoke = Exception(7, "");
  EditorScript missing;
  missing.invoke = {agent::kEditorMemberNotFound, 0, ""};
  EditorScript other;
  other.invoke = {kFailedStatus, 0, ""};
  EditorScript badVersion;
  badVersion.verify = {kFailedStatus, 0, ""};
  EditorScript userSide;
  // The line is written to the user context file and reported as handled; the target files are not
  // asked for and the method is not invoked.
  userSide.commandType = 0;
  EditorScript noTargets;
  noTargets.targetsCall = {kFailedStatus, 0, ""};
  // These targets probe the edge of the directory test: a file inside, the directory itself, a
  // longer name that merely begins alike, and a match that is second in the list. The lower-case
  // spelling in inData shows that case is ignored.
  EditorScript inData, exactData, database, second;
  inData.targets = "c:\\data\\x.dll";
  exactData.targets = "C:\\DATA";
  database.targets = "C:\\DATABASE\\x.dll";
  second.targets = "C:\\APP\\a.dll, C:\\Data\\b.dll";

  // An empty length field switches the length check off, while 4 against the 3 characters of "Now"
  // fails with 3016. For "-a-b-c" the data is "a-b-c", 5 characters, because only the first dash
  // separates.
  const std::vector<EditorCase> cases = {
      {"length matches", line, {}, false, agent::MethodOk, {}, "", "Invoke RestartSystem Now"},
      {"empty length field", "OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , , -Now", {}, false, agent::MethodOk, {},
       "", "Invoke RestartSystem Now"},
      {"length differs", "OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , 4, -Now", {}, false, agent::MethodFailed,
       {3016}, "The length specified does not match", ""},
      {"data with a dash is read whole", "OLE_OA1, SystemEditor, Run, 1.00.00, , 5, -a-b-c", {}, false,
       agent::MethodOk, {}, "", "Invoke Run a-b-c"},
      {"warning code -5", line, warn, false, agent::MethodOk, {2023, 2026}, "Disk almost full", ""},
      {"cancel code -2", line, cancel, false, agent::MethodCancelled, {2023, 2026}, "Cancelled by the user", ""},
      {"stop code -3", line, stop, false, agent::MethodStop, {2023, 2026}, "Postponed", ""},
      {"other exception", line, failed, false, agent::MethodFailed, {2024, 2026}, "WA02026X->Broken", ""},
      {"exception without text", line, silent, false, agent::MethodFailed, {2024, 2026},
       "Method 'RestartSystem ' failed in the SystemEditor Editor.", ""},
      {"member not found", line, missing, false, agent::MethodFailed, {2024, 2026},
       "Method 'RestartSystem' not supported in the SystemEditor Editor.", ""},
      {"other status", line, other, false, agent::MethodFailed, {2024, 2026},
       "Object provided no additional information.", ""},
      {"version refused", line, badVersion, false, agent::MethodFailed, {2026},
       "Unsupported version number 1.00.00 for the SystemEditor Editor.", "VerifyVersion 1.00.00"},
      {"user context", line, userSide, false, agent::MethodHandled, {}, "", "GetCommandType RestartSystem,-Now"},
      {"target list refused", line, noTargets, true, agent::MethodFailed, {2026},
       "Could not obtain a list of files the SystemEditor Editor was going to modify", "GetTargetFiles"},
      {"target inside a locked directory", line, inData, true, agent::MethodFailed, {57348}, "Security violation",
       "GetTargetFiles"},
      {"target is the locked directory", line, exactData, true, agent::MethodFailed, {57348}, "", "GetTargetFiles"},
      {"a longer name is not inside", line, database, true, agent::MethodOk, {}, "", "Invoke RestartSystem Now"},
      {"the second target is tested too", line, second, true, agent::MethodFailed, {57348}, "", "GetTargetFiles"},
      {"no list: no target test", line, inData, false, agent::MethodOk, {}, "", "Invoke RestartSystem Now"},
  };
  for (const EditorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are emptied for each row, since the checks below compare their whole content and
    // would otherwise see what earlier rows wrote.
    WriteText(kLog, "");
    WriteText("C:\\AGENT\\WSAGENT.UTP", "");
    m_host.calls.clear();
    m_host.script = c.script;
    agent::MethodExecutorSetup setup = MakeSetup();
    if (c.locked) setup.lockedDirectories = &m_locked;
    EXPECT_EQ(Run(c.line, setup), c.result);
    const std::string log = LogText();
    EXPECT_EQ(LoggedNumbers(log), c.logged) << log;
    if (!c.logHas.empty()) {
      EXPECT_NE(log.find(c.logHas), std::string::npos) << log;
    }
    // Compared whole, so a line written by mistake, written twice or changed on the way fails the
    // row as well.
    EXPECT_EQ(UserContext(), c.result == agent::MethodHandled ? c.line + "\r\n" : "");
    if (c.lastCall.empty()) continue;
    // Stops the test here when no call was recorded, because back() on an empty vector is
    // undefined.
    ASSERT_FALSE(m_host.calls.empty());
    EXPECT_EQ(m_host.calls.back(), c.lastCall);
  }
}

TEST_F(MethodExecutorTest, FileServiceVersionIsCheckedBeforeAnythingElse) {
  // The editor name is matched without case, yet the message repeats it as the line spells it.
  for (const char* editor : {"FileService", "fileservice"}) {
    WriteText(kLog, "");
    // An evaluator that consumes the line would give MethodHandled. Getting MethodFailed instead
    // proves that the version was refused before the evaluator's answer could count.
    m_conditions.answer = agent::ConditionConsumed;
    const std::string line = std::string("OLE_OA1, ") + editor + ", CopyFile, 1.00.01, 0, 3, -a,b";
    EXPECT_EQ(Run(line, MakeSetup()), agent::MethodFailed);
    EXPECT_EQ(LoggedNumbers(LogText()), std::vector<unsigned>{57347});
    EXPECT_NE(LogText().find(std::string("Unsupported version number  1.00.01  for the ") + editor + " Editor."),
              std::string::npos)
        << LogText();
    EXPECT_EQ(m_conditions.stored, 0);
  }
}

TEST_F(MethodExecutorTest, TheConditionalEvaluatorAnswersFirst) {
  struct Case {
    int answer;
    std::string line;
    int result;
    std::vector<unsigned> logged;
    // The stack is stored once for a consumed CONDITIONAL1 line. An ordinary line that is merely
    // skipped, and a conditional line in error, leave it alone.
    int stored;
    // A consumed line and one for the user context both return MethodHandled; the user context
    // file is what tells them apart.
    bool toUser;
  };
  const std::vector<Case> cases = {
      {agent::ConditionConsumed, "CONDITIONAL1, IF, 1.00.00, , , 5, -1 = 1", agent::MethodHandled, {}, 1, false},
      {agent::ConditionConsumed, "OLE_OA1, SystemEditor, Run, 1.00.00, , 1, -x", agent::MethodHandled, {}, 0, false},
      {agent::ConditionError, "CONDITIONAL1, ENDIF, 1.00.00, , , 0, -", agent::MethodFailed, {2026}, 0, false},
      {agent::ConditionToUserContext, "OLE_OA1, SystemEditor, Run, 1.00.00, , 1, -x", agent::MethodHandled, {}, 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " answer " + std::to_string(c.answer));
    WriteText(kLog, "");
    WriteText("C:\\AGENT\\WSAGENT.UTP", "");
    // The fakes belong to the fixture and keep their state between rows, so the answer, the
    // counter and the call list are set anew.
    m_conditions.answer = c.answer;
    m_conditions.stored = 0;
    m_host.calls.clear();
    EXPECT_EQ(Run(c.line, MakeSetup()), c.result);
    EXPECT_EQ(LoggedNumbers(LogText()), c.logged) << LogText();
    EXPECT_EQ(m_conditions.stored, c.stored);
    EXPECT_EQ(UserContext(), c.toUser ? c.line + "\r\n" : "");
    // Not even Initialize may appear: none of these answers lets the line reach the plug-in
    // editors.
    EXPECT_TRUE(m_host.calls.empty());
  }
}

TEST_F(MethodExecutorTest, BuiltinAnswersBecomeResults) {
  struct Case {
    const char* name;
    // WarningReported and FailureReported give the same results as MethodWarning and MethodFailed
    // but add nothing to the log, for a handler that has done its own reporting.
    int answer;
    // The type the handler leaves behind can overrule its answer: with 2, MethodOk becomes
    // MethodHandled and the line goes to the user context. Adding MarkUserBlock also sets the
    // evaluator's user mark.
    uint32_t commandType;
    std::string message;
    int result;
    std::vector<unsigned> logged;
    bool toUser;
    bool userMark;
  };
  const std::vector<Case> cases = {
      {"done", agent::MethodOk, 3, "", agent::MethodOk, {}, false, false},
      {"failed", agent::MethodFailed, 3, "Unable to copy", agent::MethodFailed, {2024, 2026}, false, false},
      {"failed without text", agent::MethodFailed, 3, "", agent::MethodFailed, {2024, 2026}, false, false},
      {"warning", agent::MethodWarning, 3, "Missing file", agent::MethodWarning, {2023, 2026}, false, false},
      {"warning reported", agent::WarningReported, 3, "", agent::MethodWarning, {}, false, false},
      {"failure reported", agent::FailureReported, 3, "", agent::MethodFailed, {}, false, false},
      {"passed on", 3, 3, "", agent::MethodStop, {}, false, false},
      {"per-user line", agent::MethodOk, 2, "", agent::MethodHandled, {}, true, false},
      {"per-user block", agent::MethodOk, 2 | agent::MarkUserBlock, "", agent::MethodHandled, {}, true, true},
  };
  const std::string line = "OLE_OA1, FileService, CopyFile, 1.00.00, 0, 3, -a,b";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(kLog, "");
    WriteText("C:\\AGENT\\WSAGENT.UTP", "");
    m_conditions.userMark = false;
    m_host.calls.clear();
    // The same pair is registered anew for each row, so the table has to replace the former
    // handler; otherwise later rows would get the first row's answer.
    m_builtins.Register("FileService", "CopyFile",
                        [&c](agent::MethodExecutor&, const MethodLine& l, std::string* message, uint32_t* type) {
                          EXPECT_EQ(l.data, "a,b");
                          EXPECT_TRUE(message->empty());
                          // The handler starts from a preset type, so one that never touches it
                          // does not send the line to the user context.
                          EXPECT_EQ(*type, agent::kStartCommandType);
                          *message = c.message;
                          *type = c.commandType;
                          return c.answer;
                        });
    EXPECT_EQ(Run(line, MakeSetup()), c.result);
    const std::string log = LogText();
    EXPECT_EQ(LoggedNumbers(log), c.logged) << log;
    if (!c.logged.empty()) {
      EXPECT_NE(log.find("FileService, CopyFile, Data-a,b"), std::string::npos) << log;
      // As with editors, a missing message is replaced by a fixed sentence, so the 2026 line is
      // never without a text.
      EXPECT_NE(log.find(c.message.empty() ? "Object provided no additional information." : c.message),
                std::string::npos)
          << log;
    }
    EXPECT_EQ(UserContext(), c.toUser ? line + "\r\n" : "");
    EXPECT_EQ(m_conditions.userMark, c.userMark);
    EXPECT_TRUE(m_host.calls.empty()) << "built-in methods come first";
  }
}

// NotBuiltIn is not a failure: the executor goes on with the same line as if no handler were
// registered, and nothing has to be undone.
TEST_F(MethodExecutorTest, ALineThatIsNotBuiltInGoesToTheEditor) {
  m_builtins.Register("FileService", "CopyFile",
                      [](agent::MethodExecutor&, const MethodLine&, std::string*, uint32_t*) { return agent::NotBuiltIn; });
  EXPECT_EQ(Run("OLE_OA1, FileService, CopyFile, 1.00.00, 0, 3, -a,b", MakeSetup()), agent::MethodOk);
  EXPECT_EQ(m_host.calls.back(), "Invoke CopyFile a,b");
}

TEST_F(MethodExecutorTest, BuiltinTableFindsByNameWithoutCase) {
  agent::BuiltinMethods table;
  int which = 0;
  // An empty method name makes this the handler for whatever methods of the editor have no entry
  // of their own.
  table.Register("Vantorix", "", [&](agent::MethodExecutor&, const MethodLine&, std::string*, uint32_t*) {
    return which = 1;
  });
  table.Register("Vantorix", "Reset", [&](agent::MethodExecutor&, const MethodLine&, std::string*, uint32_t*) {
    return which = 2;
  });
  agent::MethodExecutor executor(MakeSetup());
  std::string m;
  uint32_t t = 3;
  // The exact entry wins although the general one was registered first. Find answers null for no
  // match, so the pointer is checked before it is called.
  ASSERT_NE(table.Find("vantorix", "RESET"), nullptr);
  (*table.Find("vantorix", "RESET"))(executor, {}, &m, &t);
  EXPECT_EQ(which, 2);
  // "Undo" has no entry, so the general handler answers and sets which back to 1.
  ASSERT_NE(table.Find("VANTORIX", "Undo"), nullptr);
  (*table.Find("VANTORIX", "Undo"))(executor, {}, &m, &t);
  EXPECT_EQ(which, 1);
  // The general handler covers its own editor only, even though "Reset" is a known method there.
  EXPECT_EQ(table.Find("FileService", "Reset"), nullptr);
}

TEST_F(MethodExecutorTest, EditorsAreMadeOncePerProgIdAndRetriedAfterAFailure) {
  // One executor is kept for all lines here, because the editors it has made live with it.
  agent::LoggedMethodExecutor executor(MakeSetup());
  const std::string a = "OLE_OA1, SystemEditor, Run, 1.00.00, , 1, -x";
  const std::string b = "OLE_OA1, PackageEditor, Run, 1.00.00, , 1, -y";
  EXPECT_EQ(executor.Execute(a, {}), agent::MethodOk);
  EXPECT_EQ(executor.Execute(a, {}), agent::MethodOk);
  // The ProgId is the editor name followed by ".NAS_Batch". Two lines for one editor lead to one
  // creation, one initialisation and one setting of the local name.
  EXPECT_EQ(std::count(m_host.calls.begin(), m_host.calls.end(), "Create SystemEditor.NAS_Batch"), 1);
  EXPECT_EQ(std::count(m_host.calls.begin(), m_host.calls.end(), "Initialize"), 1);
  EXPECT_EQ(std::count(m_host.calls.begin(), m_host.calls.end(), "LocalName=WS17"), 1);
  // The second editor fails once and is then tried again. A failure must not be remembered, or the
  // line would keep failing after the cause has gone.
  m_host.createStatus = kFailedStatus;
  EXPECT_EQ(executor.Execute(b, {}), agent::MethodFailed);
  EXPECT_EQ(executor.LastError(), kFailedStatus);
  m_host.createStatus = 0;
  EXPECT_EQ(executor.Execute(b, {}), agent::MethodOk);
  // Two attempts, the failed one and the good one, since the host records both.
  EXPECT_EQ(std::count(m_host.calls.begin(), m_host.calls.end(), "Create PackageEditor.NAS_Batch"), 2);
  // Just the failed attempt is logged, with the creation status as its errno.
  EXPECT_EQ(LoggedNumbers(LogText()), std::vector<unsigned>{3013}) << LogText();
  EXPECT_NE(LogText().find("(errno=80004005)"), std::string::npos) << LogText();
}

TEST_F(MethodExecutorTest, TheManagersBatchObjectGetsNoProperties) {
  // The line runs like one for any other editor; the difference is that neither the local name nor
  // the client is set on the object.
  EXPECT_EQ(Run("OLE_OA1, Vantorix, Reset, 1.00.00, , 4, -WS17", MakeSetup()), agent::MethodOk);
  EXPECT_EQ(std::count(m_host.calls.begin(), m_host.calls.end(), "LocalName=WS17"), 0);
  EXPECT_EQ(std::count(m_host.calls.begin(), m_host.calls.end(), "Client"), 0);
}

TEST_F(MethodExecutorTest, WithoutPluginEditorsAnEditorCannotBeCreated) {
  agent::MethodExecutorSetup setup = MakeSetup();
  // Without a host there is no status to pass on, so the executor supplies 80040154 itself and the
  // line fails with the same message 3013 as a failed creation.
  setup.editors = nullptr;
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, Run, 1.00.00, , 1, -x", setup), agent::MethodFailed);
  EXPECT_EQ(LoggedNumbers(LogText()), std::vector<unsigned>{3013});
  EXPECT_NE(LogText().find("Unable to initialize the 'SystemEditor' editor.") , std::string::npos) << LogText();
  EXPECT_NE(LogText().find("(errno=80040154)"), std::string::npos) << LogText();
  WriteText(kLog, "");
  // A host that cannot be initialised ends in 3013 too, before any editor is created.
  m_host.initStatus = kFailedStatus;
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, Run, 1.00.00, , 1, -x", MakeSetup()), agent::MethodFailed);
  EXPECT_EQ(LoggedNumbers(LogText()), std::vector<unsigned>{3013});
}

TEST_F(MethodExecutorTest, BackupsAndUndoAreAnnouncedBeforeTheMethod) {
  m_host.script.backups = "C:\\APP\\A.DLL";
  m_host.script.undo = "OLE_OA1, SystemEditor, Undo, 1.00.00, , 1, -x";
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, Run, 1.00.00, , 1, -x", MakeSetup()), agent::MethodOk);
  using Notice = testsupport::SinkRecorder::Notice;
  // The backup notice comes before the undo notice, and each carries the editor's answer
  // unchanged.
  EXPECT_EQ(m_sink.notices, (std::vector<Notice>{{agent::NotifyBackupFiles, "C:\\APP\\A.DLL"},
                                                 {agent::NotifyUndoScript, m_host.script.undo}}));
  EXPECT_EQ(m_host.calls.back(), "Invoke Run x");
  // Empty answers announce nothing; without a sink the editor is not asked.
  m_sink.notices.clear();
  m_host.script.backups.clear();
  m_host.script.undo.clear();
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, Run, 1.00.00, , 1, -x", MakeSetup()), agent::MethodOk);
  EXPECT_TRUE(m_sink.notices.empty());
  // Cleared so that the count of zero below covers the run without a sink alone.
  m_host.calls.clear();
  agent::LoggedMethodExecutor executor(MakeSetup());
  EXPECT_EQ(executor.Execute("OLE_OA1, SystemEditor, Run, 1.00.00, , 1, -x", {}), agent::MethodOk);
  EXPECT_EQ(std::count(m_host.calls.begin(), m_host.calls.end(), "GetBackupFiles"), 0);
}

TEST_F(MethodExecutorTest, ParseReadsFieldsAndTheDataAfterTheFirstDash) {
  // Spaces in front of a field are removed, those behind it are kept, which leaves "SystemEditor "
  // with its blank. The line ending is cut from the data, so "a-b-c" still has the 5 characters
  // the length field promises.
  const MethodLine l = MethodLine::Parse("OLE_OA1,  SystemEditor , Run, 1.00.00, , 5, -a-b-c\r\n");
  EXPECT_EQ(l.type, "OLE_OA1");
  EXPECT_EQ(l.editor, "SystemEditor ");
  EXPECT_EQ(l.method, "Run");
  EXPECT_EQ(l.version, "1.00.00");
  EXPECT_EQ(l.length, "5");
  EXPECT_EQ(l.data, "a-b-c");
  EXPECT_TRUE(l.LengthMatches());
  // A dash in a name moves the start of the data.
  EXPECT_EQ(MethodLine::Parse("OLE_OA1, My-Editor, Run, 1.00.00, , 1, -x").data, "Editor, Run, 1.00.00, , 1, -x");
}

// ExpandVariables on its own and as a built-in method uses it.
struct ExpandCase {
  const char* name;
  std::string text;
  bool ok;
  // On failure this equals the input: the text is not left half expanded.
  std::string expanded;
  std::string message;
  uint32_t flags;
};

TEST_F(MethodExecutorTest, ExpandVariables) {
  // OUTER and DEEP nest variables to count the passes. "%[DEEP]" becomes "%[OUTER]" in the first
  // pass and "%[INNER]x" in the second, and stays there, which also keeps variables that name each
  // other from looping.
  m_variables.values = {{"WINDIR", "C:\\WINDOWS\\"}, {"USERDIR", "C:\\USERS\\ANNE\\"}, {"OUTER", "%[INNER]x"},
                        {"INNER", "in"}, {"DEEP", "%[OUTER]"}, {"EMPTY", ""}};
  m_variables.perUser = {"USERDIR"};
  // WINDIR ends in a separator, so one of the two is dropped when the text goes on with another.
  // In a whole method line the length field follows the data: "%[WINDIR]" has 9 characters,
  // "C:\WINDOWS\" has 11.
  const std::vector<ExpandCase> cases = {
      {"trailing separator dropped", "%[WINDIR]\\SYSTEM", true, "C:\\WINDOWS\\SYSTEM", "", 3},
      {"no separator after", "%[WINDIR]SYSTEM", true, "C:\\WINDOWS\\SYSTEM", "", 3},
      {"no closing bracket", "a %[WINDIR", false, "a %[WINDIR", "Variable ( %[WINDIR ) is invalid", 3},
      {"undefined stays", "%[NOPE]\\x", false, "%[NOPE]\\x", "Variable ( %[NOPE] ) is undefined", 3},
      {"per-user flags", "%[USERDIR]a", true, "C:\\USERS\\ANNE\\a", "", 2},
      {"empty value", "[%[EMPTY]]", true, "[]", "", 3},
      {"a second pass", "%[OUTER]", true, "inx", "", 3},
      {"no third pass", "%[DEEP]", true, "%[INNER]x", "", 3},
      {"length field rewritten", "OLE_OA1, FileService, CopyFile, 1.00.00, 0, 9, -%[WINDIR]", true,
       "OLE_OA1, FileService, CopyFile, 1.00.00, 0, 11, -C:\\WINDOWS\\", "", 3},
  };
  agent::MethodExecutor executor(MakeSetup());
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    std::string message;
    // Starts at 0 to show that the call sets the flags itself: 3 comes out even when the expansion
    // fails, and 2 once a per-user variable was used.
    uint32_t flags = 0;
    EXPECT_EQ(executor.ExpandVariables(&text, &message, '\\', &flags), c.ok);
    EXPECT_EQ(text, c.expanded);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(flags, c.flags);
  }
}

TEST_F(MethodExecutorTest, AnExpansionThatWouldNotFitIsRefused) {
  m_variables.values = {{"BIG", std::string(200, 'v')}};
  // The text is 4 characters below the limit, as "%[BIG]" takes 6 of the last 10. A value of 200
  // would end 190 above it, a value of 10 lands exactly on it.
  const std::string text = std::string(agent::kMaxMethodText - 10, 'a') + "%[BIG]";
  agent::MethodExecutor executor(MakeSetup());
  std::string expanded = text, message;
  uint32_t flags = 0;
  EXPECT_FALSE(executor.ExpandVariables(&expanded, &message, '\\', &flags));
  // The refused text is unchanged, and the message is the one used for a malformed variable.
  EXPECT_EQ(expanded, text);
  EXPECT_EQ(message, "Variable ( %[BIG] ) is invalid");
  // Exactly filling the buffer is allowed.
  m_variables.values = {{"BIG", std::string(10, 'v')}};
  expanded = text;
  EXPECT_TRUE(executor.ExpandVariables(&expanded, &message, '\\', &flags));
  EXPECT_EQ(expanded.size(), agent::kMaxMethodText);
}

TEST_F(MethodExecutorTest, AFailedExpansionIsReportedByTheBuiltIn) {
  // Passes its own message and type straight on to ExpandVariables, so the reason for a failure
  // reaches the log and a per-user variable could redirect the line without further code.
  m_builtins.Register("SystemEditor", "Run",
                      [](agent::MethodExecutor& executor, const MethodLine& l, std::string* message, uint32_t* type) {
                        // The parsed line is const, so the expansion works on a copy.
                        std::string data = l.data;
                        return executor.ExpandVariables(&data, message, '\\', type) ? agent::MethodOk
                                                                                    : agent::MethodFailed;
                      });
  // The length field is empty, so the line passes the length check and the unclosed variable is
  // what fails.
  EXPECT_EQ(Run("OLE_OA1, SystemEditor, Run, 1.00.00, , , -%[X", MakeSetup()), agent::MethodFailed);
  EXPECT_EQ(LoggedNumbers(LogText()), (std::vector<unsigned>{2024, 2026}));
  EXPECT_NE(LogText().find("WA02026X->Variable ( %[X ) is invalid"), std::string::npos) << LogText();
}

TEST_F(MethodExecutorTest, TargetListsAreSplitIntoTargets) {
  // One directory is given with a closing separator and one without; both must match the directory
  // itself as well as what lies below it.
  const agent::LockedDirectories locked{"C:\\DATA", "D:\\HR\\"};
  EXPECT_TRUE(agent::TargetsLocked("c:\\data\\x.dll", locked));
  // Commas, semicolons and line ends all separate targets, and blanks around a target are ignored,
  // so "  d:\hr " is compared as "d:\hr".
  EXPECT_TRUE(agent::TargetsLocked("C:\\A.DLL;  d:\\hr ", locked));
  EXPECT_TRUE(agent::TargetsLocked("C:\\A.DLL\r\nC:\\DATA\\B", locked));
  // "C:\DATABASE" and "D:\HRX" share only the first letters with a locked name; a match has to end
  // at a separator or at the end of the target.
  EXPECT_FALSE(agent::TargetsLocked("C:\\DATABASE\\x, D:\\HRX", locked));
  EXPECT_FALSE(agent::TargetsLocked("", locked));
}

}  // namespace
