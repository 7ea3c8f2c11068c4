// ConditionalEvaluator: block rules, the user-context hand-off and the saved stack text.
#include "agent/script/conditional_evaluator.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>

#include "agent/log/agent_log.h"
#include "agent/log/message_catalogue.h"
#include "agent/script/conditional_line.h"
#include "agent/script/expression_text.h"
#include "agent/script/translate_line.h"
#include "agent/script/variable_references.h"

namespace agent {

namespace {

// The catalogue entry that describes an expression error, 0 for none.
unsigned ExpressionErrorMessage(int result) {
  switch (result) {
    case ExpressionNotNumeric: return 3045;      // "ERROR:  Numeric expected.  (Expression:  %s)"
    case ExpressionNoClosingParen: return 3044;  // "ERROR:  No closing parentheses found.  (Expression:  %s)"
    case ExpressionTooLong: return 3043;         // "ERROR:  String constant too long.  (Expression:  %s)"
    case ExpressionDivisionByZero: return 3040;  // "ERROR:  Division by zero.  (Expression:  %s)"
    case ExpressionNoComparator: return 3039;    // "ERROR:  Undefined operator.  (Expression:  %s)"
    case ExpressionBadLogical: return 3037;      // "ERROR:  Unknown keyword.  (Expression:  %s)"
    default: return 0;
  }
}

// Reads one "%d" of a stack piece the way the C library's scanner does (leading blanks, a sign,
// digits); false without digits or beyond 32 bits.
bool ReadNumber(const std::string& text, size_t* pos, int32_t* value) {
  size_t at = *pos;
  while (at < text.size() && IsExpressionBlank(text[at])) ++at;
  bool negative = at < text.size() && (text[at] == '-' || text[at] == '+') && text[at++] == '-';
  int64_t number = 0;
  size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    number = number * 10 + (text[at++] - '0');
    if (number > INT32_MAX + int64_t{1}) return false;
  }
  if (at == digits) return false;
  number = negative ? -number : number;
  if (number > INT32_MAX) return false;
  *value = static_cast<int32_t>(number);
  *pos = at;
  return true;
}

// The ", " between two numbers of a stack piece: a comma, then any blanks.
bool ReadSeparator(const std::string& text, size_t* pos) {
  if (*pos >= text.size() || text[*pos] != ',') return false;
  ++*pos;
  while (*pos < text.size() && IsExpressionBlank(text[*pos])) ++*pos;
  return true;
}

void AppendEntry(std::string* text, int32_t branchState, int32_t decisionLevel, bool userBlock, bool deferred) {
  char piece[64];
  std::snprintf(piece, sizeof piece, "%d, %d, %d, %d", static_cast<int>(branchState), static_cast<int>(decisionLevel),
                userBlock ? 1 : 0, deferred ? 1 : 0);
  *text += piece;
}

}  // namespace

ConditionalEvaluator::ConditionalEvaluator(VariableSource& variables, char separator)
    : m_separator(separator), m_variables(variables), m_expressions(variables) {}

int ConditionalEvaluator::EvaluateLine(std::string* line) {
  std::string keyword;
  if (!ConditionalKeyword(*line, &keyword)) {
    if (m_branchState == BranchRestPassed || m_branchState == BranchFailedPassed) return LineConsumed;
    return m_deferred || m_userMark ? LineToUserContext : LineRun;
  }
  if (keyword == "IF") return OpenBlock(line);
  if (keyword == "ELSEIF") return ElseIf(line);
  if (keyword == "ELSE") return Else(*line);
  if (keyword == "ENDIF") return CloseBlock(*line);
  Fail(3034 /* "ERROR:  Invalid conditional command.  (Statement: %s)" */, *line);
  return LineError;
}

int ConditionalEvaluator::OpenBlock(std::string* line) {
  if (!Push()) {
    Fail(3030 /* "ERROR:  Out of memory.  Unable to allocate enough memory for the next conditional expression.  Try closing down other applications." */, *line);
    return LineError;
  }
  ++m_depth;
  // Inside a branch that is passed over the condition is not even evaluated.
  if (m_branchState == BranchRestPassed || m_branchState == BranchFailedPassed) return LineConsumed;
  return HandOver(EvaluateCondition(line, &m_deferred));
}

int ConditionalEvaluator::ElseIf(std::string* line) {
  int answer = CheckBranch(3031 /* "ERROR:  ELSEIF statement does not have a matching IF statement. (Statement: %s)" */, *line);
  if (answer != kEvaluate) return BranchAnswer(answer);
  int decision = EvaluateCondition(line, &m_deferred);
  if (decision == ConditionDeferred) {
    // The user context has not seen this block: to it the branch opens a fresh one.
    size_t keyword = line->find("ELSEIF");
    if (keyword != std::string::npos) line->replace(keyword, 6, "IF");
  }
  return HandOver(decision);
}

int ConditionalEvaluator::Else(const std::string& line) {
  int answer = CheckBranch(3032 /* "ERROR:  ELSE statement does not have a matching IF statement.  (Statement: %s)" */, line);
  if (answer != kEvaluate) return BranchAnswer(answer);
  m_branchState = BranchTaken;
  m_decisionLevel = m_depth;
  return LineConsumed;
}

int ConditionalEvaluator::CloseBlock(const std::string& line) {
  if (m_depth < 0) {
    Fail(3033 /* "ERROR:  ENDIF statement does not have a mathing IF statement.  (Statement: %s)" */, line);
    return LineError;
  }
  if (m_branchState > BranchTaken) m_branchState = BranchIdle;
  bool userBlock = m_userBlock, deferred = m_deferred;
  --m_depth;
  if (m_stack.empty()) {
    Fail(3035 /* "ERROR:  Tried to remove a conditional statement off an empty stack." */, line);
    return LineError;
  }
  Pop();
  // The ENDIF of a block the user context received goes there too.
  if ((deferred || m_userMark) && userBlock && m_branchState <= BranchTaken) return LineToUserContext;
  return LineConsumed;
}

int ConditionalEvaluator::CheckBranch(unsigned message, const std::string& line) {
  if (m_depth < 0) {
    Fail(message, line);
    return LineError;
  }
  if (m_userBlock && m_branchState <= BranchTaken) return ConditionDeferred;
  if (m_branchState == BranchRestPassed) return LineConsumed;
  if (m_decisionLevel == m_depth) {
    if (m_branchState == BranchFailedPassed) m_branchState = BranchIdle;
    else if (m_branchState == BranchTaken) m_branchState = BranchRestPassed;
  }
  return m_branchState != BranchIdle ? LineConsumed : kEvaluate;
}

// A deferred condition hands its line, and with it the block, to the user context. Inside a block
// that already goes there, a condition decided here keeps the block in the agent's hands.
int ConditionalEvaluator::HandOver(int decision) {
  if (!m_deferred && !m_userMark) return LineConsumed;
  m_userBlock = decision == ConditionDeferred;
  return m_userBlock ? LineToUserContext : LineConsumed;
}

// A branch of a block that went to the user context goes there too. User-block is only ever set
// together with deferred, so this is always the hand-off; a restored stack text that says
// otherwise must still give one of the answers the executor knows.
int ConditionalEvaluator::BranchAnswer(int answer) const {
  return answer == ConditionDeferred ? LineToUserContext : answer;
}

int ConditionalEvaluator::EvaluateCondition(std::string* line, bool* deferred) {
  size_t at = line->find(", -");
  if (at == std::string::npos) return ConditionDecided;
  std::string condition = line->substr(at + 3);
  int value = m_expressions.Evaluate(condition, m_separator);
  if (value == ExpressionUnresolved) {
    std::string resolved;
    ResolveAgentReferences(*line, m_variables, m_separator, &resolved);
    *line = std::move(resolved);
    FixMethodDataLength(*line);
    *deferred = true;
    return ConditionDeferred;
  }
  if (unsigned message = ExpressionErrorMessage(value)) WriteLog(LogKind::Debug, message, condition);
  m_branchState = value == ExpressionTrue ? BranchTaken : BranchFailedPassed;
  m_decisionLevel = m_depth;
  return ConditionDecided;
}

std::string ConditionalEvaluator::SaveStack() const {
  std::string text;
  if (m_stack.empty()) return text;
  // The bottom entry always holds the reset values and is left out.
  for (size_t i = 1; i < m_stack.size(); ++i) {
    const StackEntry& entry = m_stack[i];
    AppendEntry(&text, entry.branchState, entry.decisionLevel, entry.userBlock, entry.deferred);
    text += ';';
  }
  AppendEntry(&text, m_branchState, m_decisionLevel, m_userBlock, m_deferred);
  return text;
}

void ConditionalEvaluator::RestoreStack(const std::string& text) {
  ResetEvaluator(m_separator);
  size_t pos = 0;
  while (pos < text.size() && m_depth + 1 < kMaxOpenBlocks) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    if (!Push()) return;
    ++m_depth;
    ReadStackPiece(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// "%d, %d, %d, %d" into branch state, decision level, user-block and deferred; reading stops at
// the first field that does not match or lies outside its range, and the fields from there on
// keep the values just pushed.
void ConditionalEvaluator::ReadStackPiece(const std::string& piece) {
  size_t pos = 0;
  int32_t value = 0;
  if (!ReadNumber(piece, &pos, &value) || value < BranchIdle || value > BranchFailedPassed) return;
  m_branchState = value;
  if (!ReadSeparator(piece, &pos) || !ReadNumber(piece, &pos, &value) || value < -1 || value > m_depth) return;
  m_decisionLevel = value;
  if (!ReadSeparator(piece, &pos) || !ReadNumber(piece, &pos, &value) || value < 0 || value > 1) return;
  m_userBlock = value == 1;
  if (!ReadSeparator(piece, &pos) || !ReadNumber(piece, &pos, &value) || value < 0 || value > 1) return;
  m_deferred = value == 1;
}

void ConditionalEvaluator::ResetEvaluator(char separator) {
  m_stack.clear();
  m_depth = -1;
  m_decisionLevel = -1;
  m_branchState = BranchIdle;
  m_userBlock = false;
  m_deferred = false;
  m_userMark = false;
  m_separator = separator;
}

bool ConditionalEvaluator::Push() {
  if (m_stack.size() >= static_cast<size_t>(kMaxOpenBlocks)) return false;
  try {
    m_stack.push_back(Current());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ConditionalEvaluator::Pop() {
  const StackEntry& entry = m_stack.back();
  m_branchState = entry.branchState;
  m_decisionLevel = entry.decisionLevel;
  m_userBlock = entry.userBlock;
  m_deferred = entry.deferred;
  m_stack.pop_back();
}

void ConditionalEvaluator::Fail(unsigned message, const std::string& line) {
  m_message = FormatMessageText(LoadMessage(message), line);
}

}  // namespace agent
