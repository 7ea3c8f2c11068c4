// The agent's default method executor behind WSAGENT.OEX: conditional blocks decide which of the
// manager's batch lines run, a malformed block fails its line, an editor without a plug-in
// mechanism cannot be created.
#include "agent/core/method_line_executor.h"

#include "agent/core/work_queue.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
#include "tests/core/agent_link_fixture.h"

namespace coretest {
namespace {

// Runs sealed method lines through the agent, either from the pending file with RunPendingMethods
// or one at a time through AgentMethodExecutor. The results are read from the calls that reached
// the manager, the log text and the returned code. The fixture must install the seal settings
// before Sealed can be used, and clears them before the link is torn down.
const char kPending[] = "C:\\AGENT\\WSAGENT.OEX";

// The sixth field is the length of the condition, and the data follows a dash that is not counted:
// 1 = 2 gives 5, -1 = 2, and an empty condition gives 0 and a bare dash.
std::string Conditional(const std::string& keyword, const std::string& condition) {
  return "CONDITIONAL1, Conditional, " + keyword + ", 1.00.00, , " + std::to_string(condition.size()) + ", -" +
         condition;
}

class AgentMethodExecutorTest : public AgentLinkTest {
 protected:
  void SetUp() override {
    AgentLinkTest::SetUp();
    ASSERT_TRUE(agent::SetSealSettings(agent::ShippedSealSettings()));
  }
  void TearDown() override {
    agent::ClearSealSettings();
    AgentLinkTest::TearDown();
  }
  static std::string Sealed(std::string text) {
    EXPECT_TRUE(agent::SealLine(text));
    return text;
  }
};

TEST_F(AgentMethodExecutorTest, ConditionalBlocksDecideWhichLinesRun) {
  StartManager();
  // The condition is false, so Reset is skipped and the ELSE branch sends Undo. The first ENDIF
  // closes the block, which leaves the second with nothing to close.
  WriteText(kPending, Sealed(Conditional("IF", "1 = 2")) + "\n" +
                          Sealed("OLE_OA1, Vantorix, Reset, 1.00.00, , 4, -WS17") + "\n" +
                          Sealed(Conditional("ELSE", "")) + "\n" +
                          Sealed("OLE_OA1, Vantorix, Undo, 1.00.00, , 4, -WS17") + "\n" +
                          Sealed(Conditional("ENDIF", "")) + "\n" +
                          Sealed(Conditional("ENDIF", "")) + "\n");
  agent::RunPendingMethods(kPending);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Vantorix.NAS_Batch|Undo|WS17"}));
  const std::string log = LogText();
  // The ENDIF without a block fails as the evaluator says.
  EXPECT_NE(log.find("WA02026X->ERROR:  ENDIF statement does not have a mathing IF statement."), std::string::npos)
      << log;
  // The pending file is removed even though one of its lines failed.
  EXPECT_FALSE(Exists(kPending));
}

TEST_F(AgentMethodExecutorTest, EditorsWithoutAPluginMechanismCannotBeCreated) {
  agent::AgentMethodExecutor executor;
  // RestartSystem is built in; SetVariable is the editor's own.
  EXPECT_EQ(executor.Execute("OLE_OA1, SystemEditor, SetVariable, 1.00.00, , 5, -A=B=C"), agent::MethodFailed);
  EXPECT_NE(LogText().find("WA03013X->Unable to initialize the 'SystemEditor' editor."), std::string::npos)
      << LogText();
  EXPECT_NE(LogText().find("(errno=80040154)"), std::string::npos) << LogText();
}

TEST_F(AgentMethodExecutorTest, BuiltInsRegisteredLaterComeFirst) {
  agent::AgentMethodExecutor executor;
  std::string seen;
  // The handler keeps the line's data so that the test can see it arrive without the leading dash.
  executor.Builtins().Register("FileService", "MakeDirectory",
                               [&](agent::MethodExecutor&, const agent::MethodLine& line, std::string*, uint32_t*) {
                                 seen = line.data;
                                 return agent::MethodOk;
                               });
  EXPECT_EQ(executor.Execute("OLE_OA1, FileService, MakeDirectory, 1.00.00, 0, 6, -C:\\NEW"), agent::MethodOk);
  EXPECT_EQ(seen, "C:\\NEW");
  // Only the version differs from the successful call. A registered handler does not bypass the
  // version check, and the line fails with a message that names the editor.
  EXPECT_EQ(executor.Execute("OLE_OA1, FileService, MakeDirectory, 1.00.01, 0, 6, -C:\\NEW"), agent::MethodFailed);
  EXPECT_NE(LogText().find("WA57347X->Unsupported version number  1.00.01  for the FileService Editor."),
            std::string::npos)
      << LogText();
}

}  // namespace
}  // namespace coretest
