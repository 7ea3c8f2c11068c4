// ConditionalEvaluator: the IF / ELSEIF / ELSE / ENDIF blocks of a run and the decision, for each
// line the method executor is asked to run, whether it runs, is passed over or goes to the user
// context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/methods/variable_source.h"
#include "agent/script/expression_evaluator.h"

namespace agent {

// Answers of EvaluateLine.
enum LineDecision : int {
  LineRun = 0,          // run the line
  LineConsumed = 1,     // a conditional statement, or a line in a branch that is passed over
  LineError = 2,        // a malformed block; Message() holds the text to report
  LineToUserContext = 4,  // hand the line to the user context
};

// Answers of EvaluateCondition.
enum ConditionDecision : int {
  ConditionDecided = 1,     // the branch state is set
  ConditionDeferred = 3,    // only the user context can decide; the line was rewritten
};

// Branch states of the current block.
enum BranchState : int32_t {
  BranchIdle = 0,          // running, no decision pending
  BranchTaken = 1,         // a branch whose condition held is running
  BranchRestPassed = 2,    // passing over the rest of a block after a branch ran
  BranchFailedPassed = 3,  // passing over a branch whose condition failed
};

// More open blocks than this fail like a push without memory (message 3030), so that the saved
// stack text always fits the 4096-byte value buffer of the script file reader.
inline constexpr int32_t kMaxOpenBlocks = 256;

class ConditionalEvaluator {
 public:
  // The variables serve the conditions; the source must outlive the evaluator.
  explicit ConditionalEvaluator(VariableSource& variables, char separator = '\\');

  // Decides a line the method executor is asked to run; a deferred IF or ELSEIF line is rewritten
  // (resolved variables, length field, ELSEIF made IF). Returns a LineDecision; on LineError
  // Message() holds 3030 to 3035 and nothing is logged here.
  int EvaluateLine(std::string* line);

  // Evaluates the condition after the first ", -" of the line. ConditionDecided: the branch state
  // is set from the condition (an expression error counts as false and is logged only as a debug
  // entry); without ", -" the state is left as it is. ConditionDeferred: *deferred is set and every
  // reference this agent can resolve is put into the line, whose length field is made to match.
  int EvaluateCondition(std::string* line, bool* deferred);

  // The stack text for `Stack` of [Control]: empty when no block is open.
  std::string SaveStack() const;
  // Resets (keeping the separator) and rebuilds the blocks from a stack text. A piece that does not
  // read as four numbers in range keeps the values of the enclosing block from the field that does
  // not; pieces beyond kMaxOpenBlocks are ignored.
  void RestoreStack(const std::string& text);
  // Closes every block and clears the decision state and the user mark.
  void ResetEvaluator(char separator);

  // Set by the method layer when a line's command type carries MarkUserBlock.
  void SetUserMark() { m_userMark = true; }

  // The message of the last LineError.
  const std::string& Message() const { return m_message; }

  int32_t Depth() const { return m_depth; }

 private:
  // The state of an enclosing block, saved when an IF opens a new one.
  struct StackEntry {
    int32_t branchState;
    int32_t decisionLevel;
    bool userBlock;
    bool deferred;
  };

  static constexpr int kEvaluate = -1;  // CheckBranch: no answer, evaluate the branch

  int OpenBlock(std::string* line);
  int ElseIf(std::string* line);
  int Else(const std::string& line);
  int CloseBlock(const std::string& line);
  int CheckBranch(unsigned message, const std::string& line);
  int HandOver(int decision);
  int BranchAnswer(int answer) const;
  bool Push();
  void Pop();
  void Fail(unsigned message, const std::string& line);
  StackEntry Current() const { return {m_branchState, m_decisionLevel, m_userBlock, m_deferred}; }
  void ReadStackPiece(const std::string& piece);

  int32_t m_depth = -1;            // open blocks minus one
  bool m_userBlock = false;        // the current block is being handed to the user context
  int32_t m_decisionLevel = -1;    // the depth at which the branch state was set
  int32_t m_branchState = BranchIdle;
  bool m_deferred = false;         // the last condition could not be decided here
  bool m_userMark = false;
  char m_separator;
  VariableSource& m_variables;
  std::vector<StackEntry> m_stack;  // one entry per open block: the enclosing block's state
  std::string m_message;
  ExpressionEvaluator m_expressions;
};

}  // namespace agent
