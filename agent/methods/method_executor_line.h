// MethodLine: the fields of one method line, the result codes the interpreter relies on and the
// command-type flags, shared by the executor and its callers. docs/method-executor.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/methods/variable_source.h"

namespace agent {

// Method result codes of MethodExecutor::Execute. NotBuiltIn, WarningReported and FailureReported
// pass only between a built-in method and Execute.
enum MethodResult : int {
  MethodOk = 0,
  MethodFailed = 1,         // the message has been reported
  MethodStop = 3,           // stop this distribution now (restart under way, or postponed)
  NotBuiltIn = 4,           // no built-in method of that name: an editor must run it
  MethodWarning = 9,        // done, with a warning reported
  MethodCancelled = 10,     // the user cancelled
  WarningReported = 11,     // a built-in reported its warning itself: becomes MethodWarning
  FailureReported = 12,     // a built-in reported its failure itself: becomes MethodFailed
  MethodHandled = 13,       // nothing of its own to report (a conditional, or the user context's)
};

// Command-type flags of a line (RunInAgent, value 1, in variable_source.h): the start value and
// the bit that marks a block for the user context.
inline constexpr uint32_t kStartCommandType = 3;
inline constexpr uint32_t MarkUserBlock = 0x4;

// The method data and any text expanded for it fit a buffer of this many characters with its
// terminator.
inline constexpr size_t kMethodDataBufferSize = 4096;
inline constexpr size_t kMaxMethodText = kMethodDataBufferSize - 1;

// Field n of a method line (1 = line type): skip n - 1 commas, then blanks, then take characters
// up to the next comma, line feed or end. Trailing blanks stay. Empty when missing or n < 1.
std::string MethodLineField(std::string_view text, int n);

struct MethodLine {
  std::string type, editor, method, version, length, data;

  // Fields 1 to 4 and 6; the data is everything after the first "-" of the whole line up to the
  // line's end.
  static MethodLine Parse(std::string_view text);

  // An empty length field switches the check off; otherwise its decimal value must be the
  // number of characters of the data.
  bool LengthMatches() const;
};

// Puts the length field directly before the first "-": what lies between the comma before the
// last comma before the "-" and the "-" becomes " " + count + ", ", count being the characters
// after the "-" up to the line's end. False, text unchanged, when the line has no such fields.
bool RewriteLengthField(std::string* text);

}  // namespace agent
