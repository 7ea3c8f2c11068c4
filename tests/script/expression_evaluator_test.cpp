// The condition grammar: binding levels, values, comparisons, variables and error codes.
#include "agent/script/expression_evaluator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/script/table_variable_source.h"

namespace {

using namespace agent;

class ExpressionEvaluatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_variables.Set("WINDIR", "C:\\WINDOWS");
    m_variables.Set("TEMPDIR", "C:\\TEMP\\");
    m_variables.Set("USERNAME", "joe", 2);
    m_variables.Set("EMPTY", "");
    m_variables.Set("LOWER", "abc");
    m_variables.Set("A-B", "X");
    m_variables.Set("SELF", "%[SELF]");
    m_variables.Set("HUGE", std::string(300, 'b'));
    m_variables.Set("QUOTE", "x\"y");
  }

  int Evaluate(const std::string& condition, char separator = '\\') {
    return ExpressionEvaluator(m_variables).Evaluate(condition, separator);
  }

  struct Row {
    int n;
    std::string condition;
    int expected;
  };

  void ExpectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.n);
      EXPECT_EQ(Evaluate(row.condition), row.expected) << row.condition.substr(0, 80);
    }
  }

  testsupport::TableVariableSource m_variables;
};

TEST_F(ExpressionEvaluatorTest, ComparesNumbersAndStrings) {
  ExpectRows({
      {1, "1 = 1", 1},
      {2, "007 = 7", 1},                      // digits only: numeric
      {3, "10 > 9", 1},
      {4, "A10 > A9", 0},                     // not digits only: byte strings
      {5, "-1 = 0", 0},
      {6, "-5 > -1", 1},                      // a minus sign makes it a string comparison
      {7, "99999999999999999999 > 99999999999999999998", 1},  // digits of any length
      {8, "\"abc\" = \"ABC\"", 1},            // upper-cased before parsing
      {9, "\"ABC\" < \"ABD\"", 1},
      {10, "\"ABC\" <> \"ABC\"", 0},
      {11, "3 <= 3", 1},
      {12, "3 >= 4", 0},
      {13, "\"\" = 0", 1},                    // the empty text is digits only and counts as 0
      {14, "\"ABC\" CONTAINS \"B\"", 1},
      {15, "\"ABC\" CONTAINS \"\"", 0},       // an empty side never contains or is contained
      {16, "\"\" CONTAINS \"A\"", 0},
      {17, "\"\" CONTAINS \"\"", 0},
      {18, "\"ABC\" CONTAINS\"C\"", 1},
      {19, "ABC CONTAINS(B)", 1},
      {20, "NOTE = NOTE", 1},                 // NOT without a blank after it is a word
      {21, "1 = 1)", 1},                      // text after a complete expression is ignored
      {22, "1 = 1 XYZ", 1},
      {23, "\"\xE9\" > \"A\"", 1},            // bytes above 127 compare unsigned
      {24, std::string("A\0B = A\0C", 9), 0},   // a zero byte is a character like any other
  });
}

TEST_F(ExpressionEvaluatorTest, BindingLevelsAndParentheses) {
  ExpectRows({
      {1, "1 + 2 = 3 AND 2 > 1 OR 0 = 1", 1},
      {2, "1 = 1 OR 1 = 1 AND 0 = 1", 0},     // AND and OR bind equally, left to right
      {3, "0 = 1 AND 1 = 1 OR 1 = 1", 1},
      {4, "1 = 1 OR (1 = 1 AND 0 = 1)", 1},
      {5, "NOT 1 = 2", 1},
      {6, "NOT (1 = 1)", 0},
      {7, "NOT \"A\" = \"B\"", 1},
      {8, "NOT 1 = 1 OR 1 = 1", 1},
      {9, "1 + 2 * 3 = 7", 1},
      {10, "(1 + 2) * 3 = 9", 1},              // "(" opens an operand first
      {11, "((1 + 2) * 3) = 9", 1},
      {12, "(1 = 1) AND (2 = 2)", 1},          // then a parenthesised logical expression
      {13, "((1 = 1))", 1},
      {14, "(1 = 1 AND (2 = 3 OR 4 = 4))", 1},
      {15, "7 / 2 = 3", 1},
      {16, "-7 / 2 = -3", 1},                  // division truncates
      {17, "-(2 + 3) = -5", 1},
      {18, "10 - 2 - 3 = 5", 1},               // left to right
      {19, "2147483647 + 1 = -2147483648", 1}, // 32-bit arithmetic wraps
      {20, "-2147483648 / -1 = -2147483648", 1},
      {21, "\"A\" | \"B\" = \"AB\"", 1},
      {22, "1 | 2 = 12", 1},
      {23, "1 + 1 | 0 = 20", 1},               // concatenation binds looser than the sum
      {24, "1 = 1 AND(2 = 2)", 1},
      {25, "1 = 1 AND\"A\" = \"A\"", 1},
  });
}

TEST_F(ExpressionEvaluatorTest, ErrorCodes) {
  const std::string a200(200, 'A'), a55(55, 'A'), a254(254, 'A');
  ExpectRows({
      {1, "A + 1 = 2", ExpressionNotNumeric},
      {2, "-A = 1", ExpressionNotNumeric},
      {3, "\"\" + 1 = 1", ExpressionNotNumeric},  // empty is no number for arithmetic
      {4, "(1 = 1", ExpressionNoClosingParen},
      {5, "1 = (1", ExpressionNoClosingParen},
      {6, "(1 + 2 = 3", ExpressionNoClosingParen},
      {7, "\"" + std::string(300, 'A') + "\" = 1", ExpressionTooLong},
      {8, "\"" + std::string(255, 'A') + "\" = 1", ExpressionTooLong},
      {9, "\"" + a254 + "\" = \"" + a254 + "\"", 1},
      {10, std::string(300, 'A') + " = 1", ExpressionTooLong},     // a word has the same limit
      {11, "\"" + a200 + "\" | \"" + a55 + "\" = \"" + a200 + "\" | \"" + a55 + "\"", 1},  // 255 characters
      {12, "\"" + a200 + "\" | \"" + a55 + "A\" = 1", ExpressionTooLong},                   // 256 characters
      {13, "%[USERNAME] = \"JOE\"", ExpressionUnresolved},
      {14, "%[UNDEFINED] = 1", ExpressionUnresolved},
      {15, "0 = 1 AND %[USERNAME] = 1", ExpressionUnresolved},     // no short-circuit
      {16, "1/0 = 0", ExpressionDivisionByZero},
      {17, "1 / (2 - 2) = 0", ExpressionDivisionByZero},
      {18, "1/0 = 1 OR 1 = 1", ExpressionDivisionByZero},          // an error on either side ends it
      {19, "1 2", ExpressionNoComparator},
      {20, "", ExpressionNoComparator},
      {21, "1 CONTAINSX", ExpressionNoComparator},
      {22, "CHR$(65) = A", ExpressionNoComparator},                // a word ends at ")"
      {23, "\"ABC = 1", ExpressionNoComparator},                   // an unterminated string runs to the end
      {24, "1 = 1 AND", ExpressionBadLogical},
      {25, "1 = 1 ANDROID", ExpressionBadLogical},
      {26, "1 = 1 ORX = X", ExpressionBadLogical},
      {27, std::string(4000, '('), ExpressionNoClosingParen},
      {28, std::string(4000, '(') + std::string(4000, ')'), ExpressionNoClosingParen},
  });
}

TEST_F(ExpressionEvaluatorTest, NestingIsBounded) {
  auto logical = [](int depth) { return std::string(depth, '(') + "1 = 1" + std::string(depth, ')'); };
  auto operand = [](int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')') + " = 1"; };
  EXPECT_EQ(Evaluate(logical(kMaxExpressionNesting)), 1);
  EXPECT_EQ(Evaluate(logical(kMaxExpressionNesting + 1)), ExpressionNoClosingParen);
  EXPECT_EQ(Evaluate(operand(kMaxExpressionNesting)), 1);
  EXPECT_EQ(Evaluate(operand(kMaxExpressionNesting + 1)), ExpressionNoClosingParen);
}

TEST_F(ExpressionEvaluatorTest, VariablesAndCharacterCodes) {
  ExpectRows({
      {1, "%[WINDIR] = \"c:\\windows\"", 1},
      {2, "%[windir] = \"C:\\WINDOWS\"", 1},
      {3, "%[LOWER] = \"ABC\"", 1},                             // values are upper-cased too
      {4, "\"%[TEMPDIR]\\X\" = \"C:\\TEMP\\X\"", 1},            // one separator between value and text
      {5, "\"%[TEMPDIR]X\" = \"C:\\TEMP\\X\"", 1},
      {6, "%[A-B] = X", 1},                                     // terminators belong to a reference
      {7, "%[EMPTY] = 0", 1},
      {8, "%[EMPTY] CONTAINS \"\"", 0},
      {9, "%[WINDIR] CONTAINS %[EMPTY]", 0},
      {10, "%[SELF] = \"%[SELF]\"", 1},                         // a value is not resolved again
      {11, "%[HUGE] = \"" + std::string(254, 'B') + "\"", 1},   // values are cut to 254 characters
      {12, "\"%[WINDIR\" = \"%[WINDIR\"", 1},                   // no "]": the resolution ends
      {14, "\"CHR$(65)BC\" = \"ABC\"", 1},
      {15, "\"CHR$(97)\" = \"A\"", 0},                          // after the upper-casing
      {16, "\"CHR$(34)\" = \"\"", 0},
      {17, "\"X\" | \"CHR$(34)\" | \"Y\" = %[QUOTE]", 1},
      {18, "\"CHR$(65\" = \"CHR$(65\"", 1},                     // without ")" the call stays
      {19, "\"CHR$(X)\" = \"CHR$(X)\"", 1},
      {20, "\"CHR$(256)\" = \"CHR$(256)\"", 1},
      {21, "\"CHR$(067)CHR$(72)\" = \"CH\"", 1},
  });
}

TEST_F(ExpressionEvaluatorTest, SeparatorIsTheGivenOne) {
  m_variables.Set("URL", "HTTP://HOST/");
  EXPECT_EQ(Evaluate("\"%[URL]/A\" = \"HTTP://HOST/A\"", '/'), 1);
  EXPECT_EQ(Evaluate("\"%[URL]/A\" = \"HTTP://HOST//A\"", '\\'), 1);
}

}  // namespace
