// Conditional blocks: branch rules, the user-context hand-off, block errors and the saved stack.
#include "agent/script/conditional_evaluator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/log/agent_log.h"
#include "tests/script/table_variable_source.h"
#include "tests/support/station_test.h"

namespace {

using namespace agent;

std::string Statement(const std::string& keyword, const std::string& condition = "") {
  return "CONDITIONAL1, Conditional, " + keyword + ", 1.00.00, , " + std::to_string(condition.size()) + ", -" +
         condition;
}
std::string If(const std::string& condition) { return Statement("IF", condition); }
std::string ElseIf(const std::string& condition) { return Statement("ELSEIF", condition); }
const std::string kElse = Statement("ELSE");
const std::string kEndIf = Statement("ENDIF");
const std::string kMethod = "OLE_OA1, SystemEditor, SetVariable, 1.00.00, , 4, -A, 1";

const std::string kTrue = "1 = 1";
const std::string kFalse = "1 = 0";
const std::string kUser = "%[USERNAME] = \"JOE\"";  // only the user context can decide it

struct Step {
  std::string line;
  int expected;
};

struct BlockRow {
  int n;
  std::vector<Step> steps;
  std::string stackAfter;
};

class ConditionalEvaluatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_variables.Set("WINDIR", "C:\\WINDOWS");
    m_variables.Set("USERNAME", "joe", 2);
  }

  // Runs the steps through one evaluator, expecting each answer.
  void RunSteps(ConditionalEvaluator& evaluator, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + steps[i].line);
      std::string line = steps[i].line;
      EXPECT_EQ(evaluator.EvaluateLine(&line), steps[i].expected);
    }
  }

  void RunRows(const std::vector<BlockRow>& rows) {
    for (const BlockRow& row : rows) {
      SCOPED_TRACE(row.n);
      ConditionalEvaluator evaluator(m_variables);
      RunSteps(evaluator, row.steps);
      EXPECT_EQ(evaluator.SaveStack(), row.stackAfter);
    }
  }

  testsupport::TableVariableSource m_variables;
};

TEST_F(ConditionalEvaluatorTest, BranchesRunOrArePassedOver) {
  RunRows({
      {1, {{If(kTrue), 1}, {kMethod, 0}, {kElse, 1}, {kMethod, 1}, {kEndIf, 1}, {kMethod, 0}}, ""},
      {2, {{If(kFalse), 1}, {kMethod, 1}, {kElse, 1}, {kMethod, 0}, {kEndIf, 1}}, ""},
      // ELSEIF after a branch that ran passes over the rest of the block.
      {3, {{If(kTrue), 1}, {kMethod, 0}, {ElseIf(kTrue), 1}, {kMethod, 1}, {kElse, 1}, {kMethod, 1}, {kEndIf, 1}}, ""},
      {4, {{If(kFalse), 1}, {kMethod, 1}, {ElseIf(kTrue), 1}, {kMethod, 0}, {kElse, 1}, {kMethod, 1}, {kEndIf, 1}}, ""},
      // ELSE after false conditions runs its branch.
      {5, {{If(kFalse), 1}, {ElseIf(kFalse), 1}, {kMethod, 1}, {kElse, 1}, {kMethod, 0}, {kEndIf, 1}}, ""},
      // A nested IF inside a branch that is passed over is consumed unevaluated; its ENDIF pops it.
      {6,
       {{If(kFalse), 1}, {If(kUser), 1}, {kMethod, 1}, {kElse, 1}, {kMethod, 1}, {kEndIf, 1}, {kMethod, 1},
        {kElse, 1}, {kMethod, 0}, {kEndIf, 1}},
       ""},
      {7,
       {{If(kTrue), 1}, {If(kFalse), 1}, {kMethod, 1}, {kElse, 1}, {kMethod, 0}, {kEndIf, 1}, {kMethod, 0},
        {kElse, 1}, {kMethod, 1}, {kEndIf, 1}},
       ""},
      // An expression error counts as false.
      {8, {{If("1/0 = 0"), 1}, {kMethod, 1}, {kElse, 1}, {kMethod, 0}, {kEndIf, 1}}, ""},
      {9, {{If("(1 = 1"), 1}, {kMethod, 1}, {ElseIf("\"" + std::string(300, 'A') + "\" = 1"), 1}, {kMethod, 1},
           {kEndIf, 1}}, ""},
      // An IF without condition leaves the branch state as it was.
      {10, {{"CONDITIONAL1, Conditional, IF, 1.00.00", 1}, {kMethod, 0}, {kEndIf, 1}}, ""},
      // Fewer than three separators: an ordinary line; another line type is no statement either.
      {11, {{If(kFalse), 1}, {"CONDITIONAL1, Conditional, ENDIF", 1}, {kEndIf, 1}, {"CONDITIONAL1, x, ENDIF", 0}}, ""},
      {12, {{"OLE_OA1, Conditional, ENDIF, 1.00.00, , 0, -", 0}}, ""},
      // The line type compares without case, the keyword exactly.
      {13, {{"conditional1, Conditional, IF, 1.00.00, , 5, -1 = 0", 1}, {kMethod, 1}, {kEndIf, 1}}, ""},
      {14, {{If(kTrue), 1}, {"CONDITIONAL1, Conditional, endif, 1.00.00, , 0, -", 2}}, "1, 0, 0, 0"},
      // Blocks that stay open are saved.
      {15, {{If(kTrue), 1}, {If(kFalse), 1}}, "1, 0, 0, 0;3, 1, 0, 0"},
  });
}

TEST_F(ConditionalEvaluatorTest, UndecidableConditionHandsTheBlockToTheUserContext) {
  RunRows({
      // The IF, its lines, its ELSE and its ENDIF all go to the user context; none is passed over.
      {1, {{If(kUser), 4}, {kMethod, 4}, {kElse, 4}, {kMethod, 4}, {kEndIf, 4}, {kMethod, 0}}, ""},
      {2, {{If(kUser), 4}, {ElseIf(kTrue), 4}, {kMethod, 4}, {kEndIf, 4}}, ""},
      // A deferred ELSEIF opens a fresh block for the user context.
      {3,
       {{If(kFalse), 1}, {kMethod, 1}, {ElseIf(kUser), 4}, {kMethod, 4}, {kElse, 4}, {kMethod, 4}, {kEndIf, 4},
        {kMethod, 0}},
       ""},
      // After a branch that ran, an undecidable ELSEIF is not evaluated at all.
      {4, {{If(kTrue), 1}, {kMethod, 0}, {ElseIf(kUser), 1}, {kMethod, 1}, {kEndIf, 1}, {kMethod, 0}}, ""},
      // Inside a deferred block a condition the agent can decide is decided here.
      {5,
       {{If(kUser), 4}, {If(kFalse), 1}, {kMethod, 1}, {kElse, 1}, {kMethod, 4}, {kEndIf, 1}, {kMethod, 4},
        {kEndIf, 4}, {kMethod, 0}},
       ""},
      {6, {{If(kUser), 4}, {If(kUser), 4}, {kMethod, 4}, {kEndIf, 4}, {kMethod, 4}, {kEndIf, 4}}, ""},
      {7, {{If(kUser), 4}, {kMethod, 4}}, "0, -1, 1, 1"},
  });
}

TEST_F(ConditionalEvaluatorTest, DeferredLineCarriesTheAgentsValues) {
  ConditionalEvaluator evaluator(m_variables);
  std::string line = If("%[USERNAME] = \"JOE\" AND %[WINDIR] = \"C:\\WINDOWS\" AND %[windir]\\X = 1");
  EXPECT_EQ(evaluator.EvaluateLine(&line), LineToUserContext);
  EXPECT_EQ(line,
            "CONDITIONAL1, Conditional, IF, 1.00.00, , 70, "
            "-%[USERNAME] = \"JOE\" AND C:\\WINDOWS = \"C:\\WINDOWS\" AND C:\\WINDOWS\\X = 1");

  ConditionalEvaluator second(m_variables);
  line = If(kFalse);
  EXPECT_EQ(second.EvaluateLine(&line), LineConsumed);
  line = ElseIf("%[USERNAME] = %[WINDIR]");
  EXPECT_EQ(second.EvaluateLine(&line), LineToUserContext);
  EXPECT_EQ(line, "CONDITIONAL1, Conditional, IF, 1.00.00, , 24, -%[USERNAME] = C:\\WINDOWS");

  // A decided condition leaves the line as it was.
  line = If("%[WINDIR] = 1");
  const std::string original = line;
  ConditionalEvaluator third(m_variables);
  EXPECT_EQ(third.EvaluateLine(&line), LineConsumed);
  EXPECT_EQ(line, original);
}

TEST_F(ConditionalEvaluatorTest, UserMarkSendsTheFollowingLinesToTheUserContext) {
  ConditionalEvaluator evaluator(m_variables);
  RunSteps(evaluator, {{If(kTrue), 1}, {kMethod, 0}});
  evaluator.SetUserMark();
  RunSteps(evaluator, {{kMethod, 4}, {kElse, 1}, {kMethod, 1}, {kEndIf, 1}, {kMethod, 4}, {If(kUser), 4},
                       {kMethod, 4}, {kEndIf, 4}});
  evaluator.ResetEvaluator('\\');
  RunSteps(evaluator, {{kMethod, 0}});
}

TEST_F(ConditionalEvaluatorTest, MalformedBlocksSetTheirMessage) {
  struct Row {
    int n;
    std::vector<std::string> before;
    std::string line;
    std::string message;
  } rows[] = {
      {1, {}, kEndIf, "ERROR:  ENDIF statement does not have a mathing IF statement.  (Statement: " + kEndIf + ")"},
      {2, {}, kElse, "ERROR:  ELSE statement does not have a matching IF statement.  (Statement: " + kElse + ")"},
      {3, {}, ElseIf(kTrue),
       "ERROR:  ELSEIF statement does not have a matching IF statement. (Statement: " + ElseIf(kTrue) + ")"},
      {4, {If(kTrue), kEndIf}, kEndIf,
       "ERROR:  ENDIF statement does not have a mathing IF statement.  (Statement: " + kEndIf + ")"},
      {5, {If(kTrue)}, Statement("WHILE", kTrue),
       "ERROR:  Invalid conditional command.  (Statement: " + Statement("WHILE", kTrue) + ")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    ConditionalEvaluator evaluator(m_variables);
    for (std::string line : row.before) evaluator.EvaluateLine(&line);
    std::string line = row.line;
    EXPECT_EQ(evaluator.EvaluateLine(&line), LineError);
    EXPECT_EQ(evaluator.Message(), row.message);
  }
}

TEST_F(ConditionalEvaluatorTest, OpenBlocksAreBoundedLikeMemory) {
  ConditionalEvaluator evaluator(m_variables);
  for (int i = 0; i < kMaxOpenBlocks; ++i) {
    std::string line = If(kTrue);
    ASSERT_EQ(evaluator.EvaluateLine(&line), LineConsumed) << i;
  }
  std::string line = If(kTrue);
  EXPECT_EQ(evaluator.EvaluateLine(&line), LineError);
  EXPECT_EQ(evaluator.Message(),
            "ERROR:  Out of memory.  Unable to allocate enough memory for the next conditional expression.  "
            "Try closing down other applications.");
  EXPECT_EQ(evaluator.Depth(), kMaxOpenBlocks - 1);
  // The saved form of the deepest stack fits the 4096-byte value buffer and reads back the same.
  std::string saved = evaluator.SaveStack();
  EXPECT_LT(saved.size(), 4096u);
  ConditionalEvaluator resumed(m_variables);
  resumed.RestoreStack(saved);
  EXPECT_EQ(resumed.SaveStack(), saved);
  for (int i = 0; i < kMaxOpenBlocks; ++i) {
    line = kEndIf;
    ASSERT_EQ(resumed.EvaluateLine(&line), LineConsumed) << i;
  }
  EXPECT_EQ(resumed.SaveStack(), "");
}

TEST_F(ConditionalEvaluatorTest, SavedStackResumesInTheRightBranch) {
  struct Row {
    int n;
    std::vector<Step> before;
    std::string saved;
    std::vector<Step> after;
  } rows[] = {
      {1, {{If(kFalse), 1}}, "3, 0, 0, 0", {{kMethod, 1}, {kElse, 1}, {kMethod, 0}, {kEndIf, 1}}},
      {2, {{If(kFalse), 1}, {kElse, 1}}, "1, 0, 0, 0", {{kMethod, 0}, {kEndIf, 1}}},
      {3,
       {{If(kTrue), 1}, {If(kFalse), 1}},
       "1, 0, 0, 0;3, 1, 0, 0",
       {{kMethod, 1}, {kElse, 1}, {kMethod, 0}, {kEndIf, 1}, {kMethod, 0}, {kElse, 1}, {kMethod, 1}, {kEndIf, 1}}},
      {4, {{If(kTrue), 1}, {ElseIf(kTrue), 1}}, "2, 0, 0, 0", {{kMethod, 1}, {kElse, 1}, {kMethod, 1}, {kEndIf, 1}}},
      {5, {{If(kUser), 4}}, "0, -1, 1, 1", {{kMethod, 4}, {kElse, 4}, {kEndIf, 4}, {kMethod, 0}}},
      {6, {{If(kFalse), 1}, {If(kTrue), 1}}, "3, 0, 0, 0;3, 0, 0, 0",
       {{kMethod, 1}, {kEndIf, 1}, {kElse, 1}, {kMethod, 0}, {kEndIf, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    ConditionalEvaluator first(m_variables);
    RunSteps(first, row.before);
    ASSERT_EQ(first.SaveStack(), row.saved);
    // The interrupted run resumes in a fresh evaluator, as after a restart.
    ConditionalEvaluator resumed(m_variables);
    resumed.RestoreStack(row.saved);
    EXPECT_EQ(resumed.SaveStack(), row.saved);
    RunSteps(resumed, row.after);
    EXPECT_EQ(resumed.SaveStack(), "");
  }
}

TEST_F(ConditionalEvaluatorTest, GarbageStackTextStaysBounded) {
  struct Row {
    int n;
    std::string text;
    std::string saved;
  } rows[] = {
      {1, "", ""},
      {2, "garbage", "0, -1, 0, 0"},                  // a piece that does not read keeps the pushed values
      {3, "9, 0, 0, 0", "0, -1, 0, 0"},               // out of range like a mismatch
      {4, "3, 7, 1, 1", "3, -1, 0, 0"},               // a decision level above the depth
      {5, "1, 0", "1, 0, 0, 0"},                      // the fields not read keep their values
      {6, "1,0,1,1", "1, 0, 1, 1"},
      {7, "1 , 0, 0, 0", "1, -1, 0, 0"},
      {8, "99999999999, 0, 0, 0", "0, -1, 0, 0"},
      {9, "2, 0, 0, 0;", "2, 0, 0, 0"},
      {10, ";;", "0, -1, 0, 0;0, -1, 0, 0"},
      {11, "0, -1, 0, 0;1, 1, 0, 2", "0, -1, 0, 0;1, 1, 0, 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    ConditionalEvaluator evaluator(m_variables);
    evaluator.RestoreStack(row.text);
    EXPECT_EQ(evaluator.SaveStack(), row.saved);
  }

  std::string many;
  for (int i = 0; i < 10000; ++i) many += "1, 0, 0, 0;";
  ConditionalEvaluator evaluator(m_variables);
  evaluator.RestoreStack(many);
  EXPECT_EQ(evaluator.Depth(), kMaxOpenBlocks - 1);
  EXPECT_LT(evaluator.SaveStack().size(), 4096u);
  std::string line = If(kTrue);
  EXPECT_EQ(evaluator.EvaluateLine(&line), LineError);
}

TEST_F(ConditionalEvaluatorTest, RestoreAndResetStartClean) {
  ConditionalEvaluator evaluator(m_variables);
  RunSteps(evaluator, {{If(kFalse), 1}, {If(kTrue), 1}});
  evaluator.RestoreStack("");
  RunSteps(evaluator, {{kMethod, 0}, {kEndIf, 2}});
  RunSteps(evaluator, {{If(kUser), 4}});
  evaluator.ResetEvaluator('\\');
  EXPECT_EQ(evaluator.SaveStack(), "");
  RunSteps(evaluator, {{kMethod, 0}, {kElse, 2}});
}

// Expression errors stay out of the normal log; with LogLevel 2 a debug entry says why.
class ConditionalLogTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    SetAgentDirectory("C:\\AGENT\\");
    WriteText("C:\\AGENT\\keep", "");
    Log().maxLogFileSize = 20000;
  }
  void TearDown() override {
    Log().logLevel = 1;
    StationTest::TearDown();
  }
};

TEST_F(ConditionalLogTest, ExpressionErrorIsFalseAndOnlyADebugEntry) {
  testsupport::TableVariableSource variables;
  ConditionalEvaluator evaluator(variables);
  Log().logLevel = 1;
  std::string line = If("1/0 = 0");
  EXPECT_EQ(evaluator.EvaluateLine(&line), LineConsumed);
  EXPECT_EQ(ReadText("C:\\AGENT\\WSAGENT.LOG"), "");
  EXPECT_EQ(evaluator.Message(), "");

  Log().logLevel = 2;
  line = Statement("ELSEIF", "1 = 1 AND");
  EXPECT_EQ(evaluator.EvaluateLine(&line), LineConsumed);
  line = kMethod;
  EXPECT_EQ(evaluator.EvaluateLine(&line), LineConsumed);
  EXPECT_EQ(ReadText("C:\\AGENT\\WSAGENT.LOG"), "WA03037D->ERROR:  Unknown keyword.  (Expression:  1 = 1 AND)\r\n");
}

}  // namespace
