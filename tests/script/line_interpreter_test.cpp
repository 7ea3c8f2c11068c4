// The line interpreter over real script files in a station, with a host double that records the
// method lines it is given and answers from a table, and an undo double that puts a block back.
#include <gtest/gtest.h>

#include <map>

#include "agent/log/agent_log.h"
#include "agent/methods/method_executor_line.h"
#include "agent/script/distribution_state.h"
#include "agent/script/line_interpreter.h"
#include "agent/script/profile_operations.h"
#include "agent/script/translate_line.h"
#include "agent/script/undo_lines.h"
#include "agent/state/agent_settings.h"
#include "tests/script/script_test_support.h"
#include "tests/script/table_variable_source.h"
#include "tests/support/standalone_interpreter_host.h"

namespace {

using scripttest::Lines;
using scripttest::Sealed;

// All three files sit in the directory SetUp hands to the agent, so the queue and log it writes
// there are the ones the tests read back.
const std::string kScript = "C:\\AG\\WSAGENT.INI";
const std::string kQueue = "C:\\AG\\WSAGENT.QUE";
const std::string kLog = "C:\\AG\\WSAGENT.LOG";

// The field before the data is its length, so Method("FAIL") ends in "4, -FAIL". RecordingHost
// finds the data by the first hyphen, so nothing ahead of it may contain one.
std::string Method(const std::string& data) {
  return "OLE_OA1, Vantorix, SetKeyName, 1.00.00, , " + std::to_string(data.size()) + ", -" + data;
}
std::string Header(const std::string& id, const std::string& name, const std::string& undo = "Undo") {
  return "START_DISTRIBUTION, " + id + ", , , Workstation, " + name + ", 1997 01/01, " + undo + ", Regular, 0";
}

// Stands in for the machine: it runs nothing, but keeps what it was asked to run and gives back
// the results a test has set. The records pile up over several runs until a test clears them.
class RecordingHost : public testsupport::StandaloneInterpreterHost {
 public:
  // This server name reappears in the queue lines that Report builds, so the two must agree.
  RecordingHost() { managerServer = "MGR"; }
  int ExecuteMethod(const std::string& text) override {
    // Cuts at the first hyphen, so hyphens within the data survive. Without any hyphen, npos + 1
    // wraps to 0 and the whole line is recorded.
    const std::string data = text.substr(text.find('-') + 1);
    run.push_back(data);
    auto it = answers.find(data);
    // Data without an entry succeeds, so a test lists just the methods that should fail or stop.
    return it == answers.end() ? agent::MethodOk : it->second;
  }
  int CopyPath(const std::string&, const std::string&) override { return copyResult; }
  // Zero lines and a zero result bring no further distribution into the script; the counter shows
  // how often the interpreter asked.
  int AdvanceToNextDistribution(int* lineCount) override {
    *lineCount = 0;
    ++advances;
    return 0;
  }

  std::map<std::string, int> answers;  // method data -> result
  std::vector<std::string> run;        // method data in the order run
  int advances = 0;
  int copyResult = 0;
};

// Puts its block at the top of [Commands], as the undo file would give it back.
class BlockUndoLines : public agent::UndoLines {
 public:
  // Notes the request before anything can fail, so a test also sees requests that yield nothing.
  // An empty block gives 0, and a failed insertion gives 0 with lineCount left as it was.
  int InsertUndoLines(const std::string& identifier, const std::string& name, bool, int& lineCount) override {
    asked.push_back(identifier + "/" + name);
    agent::FileOpContext ctx;
    // Each insertion lands directly under the section line, above earlier ones, so the block goes
    // in backwards: for U1, UFAIL, U2 and a header, the header is inserted first and U1 last,
    // which leaves U1 on top.
    for (auto it = block.rbegin(); it != block.rend(); ++it)
      if (!agent::InsertProfileLine(ctx, kScript, "Commands", "", Sealed(*it))) return 0;
    lineCount = static_cast<int>(block.size());
    return block.empty() ? 0 : 1;
  }
  int RestoreRecord(const std::string&) override { return 0; }
  std::vector<std::string> block;
  std::vector<std::string> asked;
};

// Settings, the current distribution and the undo provider are global to the process, so they are
// set before each test and put back after it. A test writes a script, calls Run and then compares
// the script, queue and log as text.
class LineInterpreterTest : public scripttest::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    agent::ResetSettings();
    agent::Settings().agentDirectory = "C:\\AG\\";
    agent::Settings().networkName = "WS17";
    agent::Settings().nodeName = "WS17";
    // Zero keeps undo out of the tests that do not deal with it; the failure test sets its own
    // number for each row.
    agent::Settings().maxNumberOfUndos = 0;
    agent::SetAgentDirectory("C:\\AG\\");
    agent::TheDistribution() = {};
    agent::SetUndoLines(&m_undo);
  }
  void TearDown() override {
    // The provider is a member of this fixture, so the global pointer has to be dropped before the
    // fixture is destroyed.
    agent::SetUndoLines(nullptr);
    agent::TheDistribution() = {};
    agent::ResetSettings();
    ScriptTest::TearDown();
  }
  // The control text, if given, goes under [Control], where a saved State line belongs. Commands
  // are written as they come, so the caller seals them or leaves them unsealed on purpose.
  void WriteScript(const std::vector<std::string>& commands, const std::string& control = "") {
    std::vector<std::string> lines = {"[Control]"};
    if (!control.empty()) lines.push_back(control);
    lines.push_back("[Commands]");
    lines.insert(lines.end(), commands.begin(), commands.end());
    WriteText(kScript, Lines(lines));
  }
  // Builds a new context and interpreter and restores the state from the script file, so a second
  // call behaves like a later start of the agent over what the first one left on disk.
  uint16_t Run() {
    agent::FileOpContext ctx;
    agent::RestoreState(ctx, kScript);
    agent::LineInterpreter interpreter(m_host, ctx, kScript);
    return interpreter.RunCommands();
  }
  // Returns what is still to be run, without seals: comments, section lines and blanks are passed
  // over, and so is any line with an "=", which drops the State line. Test data must therefore not
  // contain an "=".
  std::vector<std::string> LiveLines() {
    std::vector<std::string> live;
    for (const std::string& text : scripttest::TextsOf(ReadText(kScript)))
      if (!text.empty() && text[0] != ';' && text[0] != '[' && text.find('=') == std::string::npos)
        live.push_back(agent::ScriptLine::Parse(text).text.data());
    return live;
  }
  // Tests compare this with the whole queue file, so a match also proves that exactly one report
  // was written. The outcome is 0 for a distribution that went through and 1 for a failed one.
  std::string Report(const std::string& name, const std::string& id, int outcome) {
    return "Vantorix.NAS_Batch, StatusDatabase, " + name + ", " + id + ", WS17, WS17, MGR, " + std::to_string(outcome) +
           ", 0, 0\n";
  }

  RecordingHost m_host;
  BlockUndoLines m_undo;
};

TEST_F(LineInterpreterTest, LinesRunInOrderAreMarkedDoneAndTheDistributionIsReportedOnce) {
  WriteScript({Sealed(Header("7", "Office")), Sealed(Method("A")), Sealed(Method("B")), Sealed("COPYMARK")});
  EXPECT_EQ(Run(), agent::EndOfDistribution);
  EXPECT_EQ(m_host.run, (std::vector<std::string>{"A", "B"}));
  // The header and both methods are no longer live, while COPYMARK stays and ends the next run as
  // well.
  EXPECT_EQ(LiveLines(), (std::vector<std::string>{"COPYMARK"}));
  EXPECT_EQ(ReadText(kQueue), Report("Office", "7", 0));
  // A finished distribution leaves no saved state that a later run could resume.
  EXPECT_EQ(ReadText(kScript).find("State="), std::string::npos);
  EXPECT_EQ(m_host.advances, 1);
  // A second run finds COPYMARK first: nothing runs and nothing is reported again.
  m_host.run.clear();
  EXPECT_EQ(Run(), agent::EndOfDistribution);
  EXPECT_TRUE(m_host.run.empty());
  EXPECT_EQ(ReadText(kQueue), Report("Office", "7", 0));
}

TEST_F(LineInterpreterTest, AnUnsealedLineIsReportedMarkedDoneAndNeverRun) {
  // The TYPED line is the one written without Sealed; its neighbours are sealed and must still
  // run.
  WriteScript({Sealed(Header("7", "Office")), Method("TYPED"), Sealed(Method("A")), Sealed("COPYMARK")});
  EXPECT_EQ(Run(), agent::EndOfDistribution);
  EXPECT_EQ(m_host.run, (std::vector<std::string>{"A"}));
  EXPECT_NE(ReadText(kLog).find("WA03028X->The script line is invalid., Command:" + Method("TYPED")), std::string::npos)
      << ReadText(kLog);
  EXPECT_EQ(LiveLines(), (std::vector<std::string>{"COPYMARK"}));
}

TEST_F(LineInterpreterTest, AResumedRunReportsTheDistributionItsStateNames) {
  agent::RunningDistribution saved;
  saved.name = "Setup";
  saved.identifier = "17";
  saved.flags = 0x1C;
  // The header's first character is overwritten with ";", as if an earlier run had finished that
  // line. With no live header, the name and identifier in the report have to come from the State
  // line.
  WriteScript({";" + Sealed(Header("17", "Setup")).substr(1), Sealed(Method("B")), Sealed("COPYMARK")},
              "State=" + agent::FormatState(saved));
  EXPECT_EQ(Run(), agent::EndOfDistribution);
  EXPECT_EQ(m_host.run, (std::vector<std::string>{"B"}));
  EXPECT_EQ(ReadText(kQueue), Report("Setup", "17", 0));
}

TEST_F(LineInterpreterTest, MethodStopLeavesTheLineLiveForTheNextRun) {
  WriteScript({Sealed(Header("7", "Office")), Sealed(Method("A")), Sealed(Method("B")), Sealed("COPYMARK")});
  m_host.answers["B"] = agent::MethodStop;
  // B was handed to the host, but a stop is neither success nor failure: its line stays live and
  // nothing is reported yet.
  EXPECT_EQ(Run(), agent::Stop);
  EXPECT_EQ(LiveLines(), (std::vector<std::string>{Method("B"), "COPYMARK"}));
  EXPECT_TRUE(ReadText(kQueue).empty());
  m_host.answers.clear();
  m_host.run.clear();
  EXPECT_EQ(Run(), agent::EndOfDistribution);
  // A is not repeated, since its line was marked done in the first run. The report still names
  // Office, although the header is done too, because the state was carried over in the file.
  EXPECT_EQ(m_host.run, (std::vector<std::string>{"B"}));
  EXPECT_EQ(ReadText(kQueue), Report("Office", "7", 0));
}

TEST_F(LineInterpreterTest, AFailedMethodDropsThePendingDistributionsAndRunsTheUndoLines) {
  struct Row {
    int n;
    int32_t maxUndos;
    std::string undo;
    std::vector<std::string> run;
    std::vector<std::string> asked;
  };
  const Row rows[] = {
      // Undo kept: the block runs, failures in it go on, the closing header reports nothing more.
      {1, 3, "Undo", {"A", "FAIL", "U1", "UFAIL", "U2"}, {"7/Office"}},
      // NoUndo: nothing is undone.
      {2, 3, "NoUndo", {"A", "FAIL"}, {}},
      // No undo file kept at all.
      {3, 0, "Undo", {"A", "FAIL"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    ::unlink(Host(kQueue).c_str());
    // Undo needs both a number above zero here and "Undo" in the header; rows 2 and 3 each take
    // one of the two away.
    agent::Settings().maxNumberOfUndos = row.maxUndos;
    m_host.run.clear();
    m_undo.asked.clear();
    // The block is given unsealed, because InsertUndoLines seals every line as it inserts it.
    m_undo.block = {Method("U1"), Method("UFAIL"), Method("U2"), Header("7", "Office")};
    m_host.answers = {{"FAIL", agent::MethodFailed}, {"UFAIL", agent::MethodFailed}};
    // NEVER checks that the rest of the failed distribution is skipped, and distribution 8 after
    // COPYMARK that waiting ones are dropped as well.
    WriteScript({Sealed(Header("7", "Office", row.undo)), Sealed(Method("A")), Sealed(Method("FAIL")),
                 Sealed(Method("NEVER")), Sealed("COPYMARK"), Sealed(Header("8", "Pending")),
                 Sealed(Method("PENDING"))});
    EXPECT_EQ(Run(), agent::EndOfDistribution);
    EXPECT_EQ(m_host.run, row.run);
    EXPECT_EQ(m_undo.asked, row.asked);
    EXPECT_TRUE(LiveLines().empty()) << ReadText(kScript);
    // One line with outcome 1 is all there is: neither the undone block's header nor the dropped
    // distribution 8 adds a report.
    EXPECT_EQ(ReadText(kQueue), Report("Office", "7", 1));
  }
}

}  // namespace

namespace {

// A file line that fails, or cannot be translated, passes over the later method lines and fails
// the distribution's report.
TEST_F(LineInterpreterTest, AFailedFileLineFailsTheDistribution) {
  struct Row {
    const char* line;
    const char* logged;
  } rows[] = {
      {"COPYFILE, \\\\MGR\\\\C:\\DIST\\A.TXT, C:\\NOWHERE\\A.TXT", "WA02026X->COPYFILE failed"},
      {"DELETE, C:\\%[UNKNOWN]\\A.TXT", "WA03014X->Unable to translate script line"},
  };
  // The table is left empty, so %[UNKNOWN] has no value and the DELETE row fails in translation.
  testsupport::TableVariableSource variables;
  agent::SetDefaultVariableSource(&variables);
  m_host.copyResult = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Both files are emptied for each row, so a report or message from the row before cannot
    // satisfy the checks.
    WriteText(kQueue, "");
    WriteText(kLog, "");
    m_host.run.clear();
    WriteScript({Sealed(Header("8", "Files")), Sealed(row.line), Sealed(Method("after")), Sealed("COPYMARK")});
    Run();
    EXPECT_TRUE(m_host.run.empty());
    EXPECT_EQ(ReadText(kQueue), Report("Files", "8", 1)) << ReadText(kLog);
    EXPECT_NE(ReadText(kLog).find(row.logged), std::string::npos) << ReadText(kLog);
  }
  // The table is local to this test, so the global pointer to it must be cleared before it goes
  // out of scope.
  agent::SetDefaultVariableSource(nullptr);
}

}  // namespace
