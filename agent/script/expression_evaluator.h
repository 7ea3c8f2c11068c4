// ExpressionEvaluator: parses and evaluates the condition of an IF or ELSEIF line.
#pragma once

#include <string>

#include "agent/methods/variable_source.h"

namespace agent {

// Results of Evaluate. A negative result ends the evaluation and is passed up unchanged.
enum ExpressionResult : int {
  ExpressionFalse = 0,
  ExpressionTrue = 1,
  ExpressionNotNumeric = -1,        // an operand of + - * / or of a unary minus is not a number
  ExpressionNoClosingParen = -2,    // a ")" is missing (or parentheses nest too deeply)
  ExpressionTooLong = -3,           // a constant or value over 254 characters, a concatenation of 256 or more
  ExpressionUnresolved = -4,        // a variable cannot be resolved in this agent: defer the line
  ExpressionDivisionByZero = -6,
  ExpressionNoComparator = -7,      // no comparator where one is due
  ExpressionBadLogical = -9,        // AND or OR not followed by a blank, a double quote or "("
};

// Parentheses deeper than this count as not closed: the parser's recursion stays bounded.
inline constexpr int kMaxExpressionNesting = 64;

class ExpressionEvaluator {
 public:
  // The variables are looked up through the source for every reference; it must outlive this.
  explicit ExpressionEvaluator(VariableSource& variables) : m_variables(variables) {}

  // Evaluates a condition: 1 true, 0 false or a negative ExpressionResult. The text is upper-cased
  // first, so names, constants and values compare without case. The separator is the path
  // separator dropped between a value that ends with it and a text that goes on with it.
  // Text after a complete logical expression is ignored. Never logs.
  int Evaluate(const std::string& condition, char separator);

 private:
  VariableSource& m_variables;
};

}  // namespace agent
