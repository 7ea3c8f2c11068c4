// Fuzzes ExpressionEvaluator::Evaluate: any text gives true, false or one of its error codes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/script/expression_evaluator.h"
#include "tests/script/table_variable_source.h"

namespace {

// Takes the whole input as one condition, evaluates it with a new ExpressionEvaluator and traps
// when the result is not one of the listed codes. The variable table is built on the first call
// and kept for the life of the process, so every input sees the same values.
testsupport::TableVariableSource& Variables() {
  static testsupport::TableVariableSource* variables = [] {
    auto* table = new testsupport::TableVariableSource;
    table->Set("WINDIR", "C:\\WINDOWS");
    table->Set("TEMPDIR", "C:\\TEMP\\");
    table->Set("USERNAME", "joe", 2);
    table->Set("EMPTY", "");
    // The value names its own variable, so an evaluator that expands values again must find an end
    // by itself.
    table->Set("SELF", "%[SELF]");
    table->Set("N", "-12");
    table->Set("HUGE", std::string(300, 'x'));
    return table;
  }();
  return *variables;
}

bool IsKnownResult(int result) {
  switch (result) {
    case agent::ExpressionTrue:
    case agent::ExpressionFalse:
    case agent::ExpressionNotNumeric:
    case agent::ExpressionNoClosingParen:
    case agent::ExpressionTooLong:
    case agent::ExpressionUnresolved:
    case agent::ExpressionDivisionByZero:
    case agent::ExpressionNoComparator:
    case agent::ExpressionBadLogical:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string condition(reinterpret_cast<const char*>(data), size);
  agent::ExpressionEvaluator evaluator(Variables());
  if (!IsKnownResult(evaluator.Evaluate(condition, '\\'))) __builtin_trap();
  return 0;
}
