// ExpressionEvaluator: a recursive-descent parser that evaluates while it reads.
#include "agent/script/expression_evaluator.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "agent/script/expression_text.h"
#include "agent/script/variable_references.h"

namespace agent {

namespace {

constexpr size_t kMaxConstant = 254;       // characters of a string constant, a word or a value
constexpr size_t kMaxConcatenation = 255;  // characters of a concatenated text

enum class Comparator { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Contains };

bool EndsWord(char c) { return IsExpressionBlank(c) || std::string_view("|)*+-/<=>").find(c) != std::string_view::npos; }

// After AND, OR, NOT and CONTAINS the next character must open the next operand.
bool OpensOperand(char c) { return IsExpressionBlank(c) || c == '"' || c == '('; }

bool Holds(Comparator op, const std::string& left, const std::string& right) {
  if (op == Comparator::Contains) return TextContains(left, right);
  int order = CompareTexts(left, right);
  switch (op) {
    case Comparator::Equal: return order == 0;
    case Comparator::NotEqual: return order != 0;
    case Comparator::Less: return order < 0;
    case Comparator::LessEqual: return order <= 0;
    case Comparator::Greater: return order > 0;
    case Comparator::GreaterEqual: return order >= 0;
    case Comparator::Contains: break;
  }
  return false;
}

// 32-bit arithmetic on two numbers; the wide intermediate keeps overflow (and INT_MIN / -1) defined.
int Arithmetic(char op, const std::string& left, const std::string& right, std::string* out) {
  if (!IsSignedNumber(left) || !IsSignedNumber(right)) return ExpressionNotNumeric;
  int64_t a = NumberValue(left), b = NumberValue(right), result = 0;
  switch (op) {
    case '+': result = a + b; break;
    case '-': result = a - b; break;
    case '*': result = a * b; break;
    default:
      if (b == 0) return ExpressionDivisionByZero;
      result = a / b;
      break;
  }
  *out = std::to_string(static_cast<int32_t>(result));
  return 0;
}

// One evaluation over an upper-cased condition. Operand levels return 0 with their text or a
// negative result; logical levels return 1, 0 or a negative result.
class Parser {
 public:
  Parser(std::string text, VariableSource& variables, char separator)
      : m_text(std::move(text)), m_variables(variables), m_separator(separator) {}

  int Logical() {
    int value = NotTerm();
    for (;;) {
      if (value < 0) return value;
      SkipBlanks();
      size_t length = At("AND") ? 3 : At("OR") ? 2 : 0;
      if (length == 0) return value;
      m_pos += length;
      if (!OpensOperandHere()) return ExpressionBadLogical;
      // Both sides are always evaluated: an error on the right counts even after a false left.
      int right = NotTerm();
      if (right < 0) return right;
      value = length == 3 ? (value != 0 && right != 0) : (value != 0 || right != 0);
    }
  }

 private:
  int NotTerm() {
    SkipBlanks();
    if (At("NOT") && m_pos + 3 < m_text.size() && OpensOperand(m_text[m_pos + 3])) {
      m_pos += 3;
      int value = Relation();
      return value < 0 ? value : static_cast<int>(value == 0);
    }
    return Relation();
  }

  int Relation() {
    SkipBlanks();
    size_t start = m_pos;
    std::string left;
    int result = Operand(&left);
    if (result < 0) {
      // "(" opens a parenthesised logical expression only when it does not open an operand.
      if (start >= m_text.size() || m_text[start] != '(') return result;
      m_pos = start + 1;
      return Enclosed([this](std::string*) { return Logical(); }, nullptr);
    }
    Comparator op;
    if (!ReadComparator(&op)) return ExpressionNoComparator;
    std::string right;
    result = Operand(&right);
    if (result < 0) return result;
    return Holds(op, left, right) ? 1 : 0;
  }

  bool ReadComparator(Comparator* op) {
    SkipBlanks();
    static const struct {
      const char* text;
      Comparator op;
    } kSymbols[] = {{"<>", Comparator::NotEqual},     {"<=", Comparator::LessEqual}, {"<", Comparator::Less},
                    {">=", Comparator::GreaterEqual}, {">", Comparator::Greater},    {"=", Comparator::Equal}};
    for (const auto& symbol : kSymbols) {
      if (At(symbol.text)) {
        m_pos += std::strlen(symbol.text);
        *op = symbol.op;
        return true;
      }
    }
    if (At("CONTAINS") && m_pos + 8 < m_text.size() && OpensOperand(m_text[m_pos + 8])) {
      m_pos += 8;
      *op = Comparator::Contains;
      return true;
    }
    return false;
  }

  int Operand(std::string* out) {
    int result = Sum(out);
    for (;;) {
      if (result < 0) return result;
      SkipBlanks();
      if (!At("|")) return 0;
      ++m_pos;
      std::string more;
      result = Sum(&more);
      if (result < 0) return result;
      if (out->size() + more.size() > kMaxConcatenation) return ExpressionTooLong;
      *out += more;
    }
  }

  int Sum(std::string* out) { return ArithmeticChain("+-", &Parser::Product, out); }
  int Product(std::string* out) { return ArithmeticChain("*/", &Parser::Unary, out); }

  // Operands of the next level joined by this level's operators, applied left to right.
  int ArithmeticChain(std::string_view operators, int (Parser::*next)(std::string*), std::string* out) {
    int result = (this->*next)(out);
    for (;;) {
      if (result < 0) return result;
      SkipBlanks();
      if (m_pos >= m_text.size() || operators.find(m_text[m_pos]) == std::string_view::npos) return 0;
      char op = m_text[m_pos++];
      std::string right;
      result = (this->*next)(&right);
      if (result == 0) result = Arithmetic(op, *out, right, out);
    }
  }

  int Unary(std::string* out) {
    SkipBlanks();
    if (!At("-")) return Primary(out);
    ++m_pos;
    std::string value;
    int result = Primary(&value);
    if (result < 0) return result;
    return Arithmetic('-', "0", value, out);
  }

  int Primary(std::string* out) {
    SkipBlanks();
    if (At("(")) {
      ++m_pos;
      return Enclosed([this](std::string* text) { return Operand(text); }, out);
    }
    if (At("\"")) return StringConstant(out);
    return Word(out);
  }

  // Parses what follows an opening parenthesis with the given level, then its ")".
  template <typename Level>
  int Enclosed(Level level, std::string* out) {
    if (m_nesting >= kMaxExpressionNesting) return ExpressionNoClosingParen;
    ++m_nesting;
    int result = level(out);
    --m_nesting;
    if (result < 0) return result;
    SkipBlanks();
    if (!At(")")) return ExpressionNoClosingParen;
    ++m_pos;
    return result;
  }

  // A double quote up to the next one or the end of the text.
  int StringConstant(std::string* out) {
    size_t start = m_pos + 1;
    size_t end = m_text.find('"', start);
    if (end == std::string::npos) end = m_text.size();
    m_pos = end < m_text.size() ? end + 1 : end;
    return Resolve(m_text.substr(start, end - start), out);
  }

  // Up to a blank, a "|" or one of ) * + - / < = >, except inside a complete %[...] reference.
  int Word(std::string* out) {
    size_t start = m_pos;
    while (m_pos < m_text.size()) {
      if (At("%[")) {
        size_t close = m_text.find(']', m_pos + 2);
        if (close != std::string::npos) {
          m_pos = close + 1;
          continue;
        }
      }
      if (EndsWord(m_text[m_pos])) break;
      ++m_pos;
    }
    return Resolve(m_text.substr(start, m_pos - start), out);
  }

  // The value of a string or word: references resolved, upper-cased, CHR$( calls expanded.
  int Resolve(const std::string& raw, std::string* out) {
    if (raw.size() > kMaxConstant) return ExpressionTooLong;
    std::string text;
    if (!ResolveAgentReferences(raw, m_variables, m_separator, &text)) return ExpressionUnresolved;
    UpperCaseText(&text);
    ExpandChrCalls(&text);
    if (text.size() > kMaxConstant) return ExpressionTooLong;
    *out = std::move(text);
    return 0;
  }

  void SkipBlanks() {
    while (m_pos < m_text.size() && IsExpressionBlank(m_text[m_pos])) ++m_pos;
  }

  bool At(const char* token) const { return m_text.compare(m_pos, std::strlen(token), token) == 0; }

  bool OpensOperandHere() const { return m_pos < m_text.size() && OpensOperand(m_text[m_pos]); }

  std::string m_text;
  VariableSource& m_variables;
  char m_separator;
  size_t m_pos = 0;
  int m_nesting = 0;  // open parentheses being parsed
};

}  // namespace

int ExpressionEvaluator::Evaluate(const std::string& condition, char separator) {
  std::string text = condition;
  UpperCaseText(&text);
  return Parser(std::move(text), m_variables, separator).Logical();
}

}  // namespace agent
