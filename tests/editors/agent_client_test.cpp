// The agent's callback object: its three interfaces and their counting, a line an editor runs
// through ExecuteLine (re-entrant, with the run's built-ins), "sleep1", AddUndoScript into the
// undo record, variables set with the user context told, log lines, and a client that outlives
// its executor.
#include <gtest/gtest.h>

#include "agent/core/method_line_executor.h"
#include "agent/link/manager_method.h"
#include "agent/methods/variable_table.h"
#include "platform/profile.h"
#include "tests/editors/shipped_editors.h"

namespace editortest {
namespace {

// Drives the agent's client from two sides. Some tests call straight through the function tables
// behind its interface pointers, as a loaded module would; others run test editor lines on an
// executor, and the editor calls back into the client while its own line is still running.
// Outcomes are read from return codes, from the editor's call record, from the settings, user line
// and log files, and from the fixture's undo record. A client is either created on its own or
// borrowed from an executor, whose lifetime then matters.
class AgentClientTest : public ShippedEditorFixture {};

// The cast is unchecked: Table must be the table type of the very interface the pointer was
// obtained for, or the calls go through the wrong slots.
template <typename Table>
const Table& TableOf(void* interface) {
  return *static_cast<const Table*>(static_cast<DwAgentInterface*>(interface)->table);
}

TEST_F(AgentClientTest, InterfacesAreCountedAndAnUnknownOneIsRefused) {
  agent::AgentClientRef client(agent::AgentClient::Create(agent::TheVariableTable(), "WS17", {}));
  void* variables = client->Variables();
  const auto& vt = TableOf<DwAgentVariablesTable>(variables);
  void* commands = nullptr;
  void* paths = nullptr;
  void* unknown = nullptr;
  // Starts non-null so that the later null check proves a refused query clears the caller's
  // pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(vt.QueryInterface(variables, DW_IID_AGENT_COMMANDS, &commands), DW_S_OK);
  EXPECT_EQ(vt.QueryInterface(variables, "{b4b0eba4-e92a-1068-a7ba-0000c09bee56}", &paths), DW_S_OK);
  EXPECT_EQ(vt.QueryInterface(variables, DW_IID_UNKNOWN, &unknown), DW_S_OK);
  EXPECT_EQ(unknown, variables);
  EXPECT_EQ(vt.QueryInterface(variables, "{00020400-0000-0000-C000-000000000046}", &other), DW_E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // 1 + three given out; each release counts down.
  EXPECT_EQ(vt.AddRef(variables), 5u);
  // The count belongs to the object, not to the interface: releasing through the commands pointer
  // lowers the same number that AddRef raised through the variables pointer.
  EXPECT_EQ(TableOf<DwAgentCommandsTable>(commands).Release(commands), 4u);
  EXPECT_EQ(TableOf<DwAgentPathsTable>(paths).Release(paths), 3u);
  EXPECT_EQ(vt.Release(unknown), 2u);
  EXPECT_EQ(vt.Release(variables), 1u);
  // The commands reference is already given back, but the pointer still works because the client
  // reference at the top keeps the object alive.
  EXPECT_EQ(TableOf<DwAgentCommandsTable>(commands).Reserved(commands), 1);
  EXPECT_EQ(vt.GetContext(variables), 8);  // C:\WINDOWS\SYSTEM32 is this station's own
}

TEST_F(AgentClientTest, VariablesAreReadAndSetAndTheUserContextLearnsTheValue) {
  agent::AgentClientRef client(agent::AgentClient::Create(agent::TheVariableTable(), "WS17", {}));
  const auto& vt = TableOf<DwAgentVariablesTable>(client->Variables());
  EXPECT_EQ(vt.SetVariable(client->Variables(), "Colour", "blue"), 0);
  // The length field is 12 because "Colour, blue" has 6 + 2 + 4 characters.
  EXPECT_EQ(ReadText(kUserLines), "OLE_OA1, SystemEditor, SetVariable, 1.00.00, , 12, -Colour, blue\r\n");
  // Exactly room for "blue" and its terminator, so the first read just fits.
  char buffer[5];
  // The name is found in its %[...] form and in another letter case than it was set with.
  EXPECT_EQ(vt.GetVariable(client->Variables(), "%[COLOUR]", buffer, sizeof buffer), 5);  // length + 1
  EXPECT_STREQ(buffer, "blue");
  EXPECT_EQ(vt.GetVariable(client->Variables(), "Colour", buffer, 3), 3);  // cut to the buffer
  EXPECT_STREQ(buffer, "bl");
  EXPECT_EQ(vt.GetVariable(client->Variables(), "NoSuchName", buffer, sizeof buffer), 0);
  EXPECT_EQ(vt.SetVariable(client->Variables(), "WINDIR", "C:\\X"), 1);  // protected
  EXPECT_EQ(vt.GetVariableFlags(client->Variables(), "USERNAME"), 2u);
}

TEST_F(AgentClientTest, AnEditorRunsLinesThroughTheAgentOnItsOwnThread) {
  std::vector<unsigned> waits;
  // Records the seconds instead of waiting. The lambda refers to the local vector, so the waiter
  // must be reset before this test returns.
  agent::SetRetryWaiter([&](unsigned seconds) { waits.push_back(seconds); });
  agent::AgentMethodExecutor executor;
  bool restartAsked = false;
  executor.Builtins().Register("SystemEditor", "RestartSystem",
                               [&](agent::MethodExecutor&, const agent::MethodLine&, std::string*, uint32_t*) {
                                 restartAsked = true;
                                 return agent::MethodStop;
                               });
  // The data itself begins with a minus, so the line ends in "9, --2, inner": the first dash
  // introduces the data, the second belongs to the code.
  const std::string inner = Line("TestEditor", "Raise", "-2, inner");
  EXPECT_EQ(executor.Execute(Line("TestEditor", "Nested", inner)), agent::MethodOk);
  EXPECT_EQ(executor.Execute(Line("TestEditor", "Nested", "sleep1")), agent::MethodOk);
  // The built-in's stop comes back only as the nested call's result, 3; the outer editor line
  // still succeeds.
  EXPECT_EQ(executor.Execute(Line("TestEditor", "Nested", Line("SystemEditor", "RestartSystem", "Now"))), agent::MethodOk);
  EXPECT_EQ(executor.Execute(Line("TestEditor", "SetVar", "Size, 12")), agent::MethodOk);
  agent::SetRetryWaiter(nullptr);
  const std::string calls = EditorCalls();
  // The inner call is recorded before the outer one's result, which shows that it ran to its end
  // inside the outer call.
  EXPECT_NE(calls.find("Raise|-2, inner\r\nNested result|10\r\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("Nested|sleep1\r\nNested result|0\r\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("Nested result|3\r\n"), std::string::npos) << calls;
  EXPECT_TRUE(restartAsked);  // the run's built-ins reach the nested line
  EXPECT_EQ(waits, std::vector<unsigned>{1});
  EXPECT_NE(calls.find("SetVar result|0"), std::string::npos) << calls;
  std::string size;
  // Read from the settings file itself, so the value was stored there and not just held in memory.
  win::GetPrivateProfileString("Variables", "Size", "", &size, 260, kSettings);
  EXPECT_EQ(size, "12");
  EXPECT_NE(LogText().find("WA02026W->inner"), std::string::npos) << LogText();
}

TEST_F(AgentClientTest, UndoLinesAndLogLinesGoWhereTheAgentKeepsThem) {
  agent::AgentMethodExecutor executor;
  agent::AgentClient& client = executor.Client();
  const auto& ct = TableOf<DwAgentCommandsTable>(client.Commands());
  EXPECT_EQ(ct.AddUndoScript(client.Commands(), "OLE_OA1, SystemEditor, DeleteIniValue, 1.00.00, , 3, -a,b"), 0);
  EXPECT_EQ(m_undo.lines, std::vector<std::string>{"OLE_OA1, SystemEditor, DeleteIniValue, 1.00.00, , 3, -a,b"});
  agent::SetCurrentCommand("OLE_OA1, TestEditor, Note, 1.00.00, , 1, -x");
  EXPECT_EQ(ct.WriteLog(client.Commands(), 2, "Nearly full", 0), 0);
  // In undo mode the last argument of WriteLog decides: a line passed with 1 is left out, one
  // passed with 0 is still written.
  agent::Log().undoMode = 1;
  ct.WriteLog(client.Commands(), 3, "Hidden while undoing", 1);
  ct.WriteLog(client.Commands(), 3, "Shown while undoing", 0);
  agent::Log().undoMode = 0;
  const std::string log = LogText();
  EXPECT_NE(log.find("WA02026W->Nearly full, Command:OLE_OA1, TestEditor, Note"), std::string::npos) << log;
  EXPECT_EQ(log.find("Hidden while undoing"), std::string::npos) << log;
  EXPECT_NE(log.find("Shown while undoing"), std::string::npos) << log;
}

TEST_F(AgentClientTest, AClientKeptByAnEditorOutlivesItsExecutorAndReachesNothing) {
  void* commands = nullptr;
  {
    agent::AgentMethodExecutor executor;
    // The running instance keeps the client it was given.
    ASSERT_EQ(executor.Execute(Line("ActiveEditor", "Note", "x")), agent::MethodOk);
    agent::AgentClient& client = executor.Client();
    // This query takes a reference of its own, which keeps the pointer valid once the executor is
    // gone.
    ASSERT_EQ(client.QueryInterface(DW_IID_AGENT_COMMANDS, &commands), DW_S_OK);
  }
  const auto& ct = TableOf<DwAgentCommandsTable>(commands);
  // With its executor gone the client refuses the line instead of running it; the editor's record
  // is checked below for the same reason.
  EXPECT_EQ(ct.ExecuteLine(commands, Line("TestEditor", "Note", "late").c_str()), agent::MethodFailed);
  EXPECT_EQ(ct.AddUndoScript(commands, "x"), 1);
  EXPECT_EQ(ct.Release(commands), 2u);  // the running editor still holds two interfaces of it
  EXPECT_EQ(EditorCalls().find("Note|late"), std::string::npos);
}

}  // namespace
}  // namespace editortest
