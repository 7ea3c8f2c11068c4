// Fuzzes ConditionalEvaluator::EvaluateLine over random block sequences. A second evaluator is
// resumed from the first one's saved stack text at random points and must then decide every line
// the same way; answers stay in range and the saved text stays within its value buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/script/conditional_evaluator.h"
#include "tests/script/table_variable_source.h"

namespace {

testsupport::TableVariableSource& Variables() {
  static testsupport::TableVariableSource* variables = [] {
    auto* table = new testsupport::TableVariableSource;
    table->Set("WINDIR", "C:\\WINDOWS");
    table->Set("USERNAME", "joe", 2);
    return table;
  }();
  return *variables;
}

std::string Statement(const std::string& keyword, const std::string& condition) {
  return "CONDITIONAL1, Conditional, " + keyword + ", 1.00.00, , " + std::to_string(condition.size()) + ", -" +
         condition;
}

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

class Run {
 public:
  Run(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  void Step() {
    uint8_t op = Next();
    switch (op & 0x0F) {
      case 0: Line(Statement("IF", "1 = 1")); break;
      case 1: Line(Statement("IF", "1 = 0")); break;
      case 2: Line(Statement("IF", "%[USERNAME] = \"JOE\"")); break;
      case 3: Line(Statement("IF", Bytes())); break;
      case 4: Line(Statement("ELSEIF", "1 = 1")); break;
      case 5: Line(Statement("ELSEIF", "1 = 0")); break;
      case 6: Line(Statement("ELSEIF", "%[USERNAME] = %[WINDIR]")); break;
      case 7: Line(Statement("ELSEIF", Bytes())); break;
      case 8: Line(Statement("ELSE", "")); break;
      case 9: Line(Statement("ENDIF", "")); break;
      case 10: Line("OLE_OA1, SystemEditor, SetVariable, 1.00.00, , 4, -A, 1"); break;
      case 11: Line(Bytes()); break;
      case 12: Resume(); break;
      case 13: Restore(Bytes()); break;
      case 14:
        m_first.SetUserMark();
        m_marked = true;
        break;
      default:
        m_first.ResetEvaluator('\\');
        m_second.ResetEvaluator('\\');
        m_marked = false;
        break;
    }
    Check(m_first.Depth() >= -1 && m_first.Depth() < agent::kMaxOpenBlocks);
  }

  bool Done() const { return m_pos >= m_size; }

  void Resume() {
    std::string saved = m_first.SaveStack();
    Check(saved.size() < 4096);
    m_second.RestoreStack(saved);
    Check(m_second.SaveStack() == saved);
    Check(m_second.Depth() == m_first.Depth());
  }

 private:
  void Line(const std::string& text) {
    std::string a = text, b = text;
    int answer = m_first.EvaluateLine(&a);
    Check(answer == agent::LineRun || answer == agent::LineConsumed || answer == agent::LineError ||
          answer == agent::LineToUserContext);
    int other = m_second.EvaluateLine(&b);
    // The user mark is not part of the saved text; without it both must agree.
    if (!m_marked) Check(other == answer && a == b && m_first.Depth() == m_second.Depth());
  }

  void Restore(const std::string& text) {
    m_first.RestoreStack(text);
    m_second.RestoreStack(text);
    m_marked = false;
  }

  std::string Bytes() {
    size_t length = Next();
    std::string text;
    while (length-- > 0 && !Done()) text += static_cast<char>(Next());
    return text;
  }

  uint8_t Next() { return m_pos < m_size ? m_data[m_pos++] : 0; }

  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  agent::ConditionalEvaluator m_first{Variables()};
  agent::ConditionalEvaluator m_second{Variables()};
  bool m_marked = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run run(data, size);
  while (!run.Done()) run.Step();
  run.Resume();  // the final stack must save within bounds and read back the same
  return 0;
}
