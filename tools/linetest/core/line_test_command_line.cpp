// Parsing LINETEST's command line.
#include "tools/linetest/core/line_test_command_line.h"

#include <cctype>
#include <climits>

namespace linetest {

namespace {

// Turns the text after the program name into a LineTestCommand in one pass from left to right. The
// cursor starts each call where the previous one stopped, so the order of calls in the parser is
// the grammar itself. Nothing is reported as an error: an absent switch leaves its field at the
// default, and unmatched text ends up in the manager name.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

class Cursor {
 public:
  explicit Cursor(const std::string& text) : m_text(text) {}

  void SkipBlanks() {
    while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
  }
  // True (and past it) when the switch letter follows a '-' here, in either case.
  bool Switch(char letter) {
    if (m_pos + 1 >= m_text.size() || m_text[m_pos] != '-' ||
        std::toupper(static_cast<unsigned char>(m_text[m_pos + 1])) != letter)
      return false;
    m_pos += 2;
    return true;
  }
  // A decimal number as the C runtime's atoi reads it: blanks, a sign, digits (saturating).
  int Number() {
    SkipBlanks();
    bool negative = false;
    if (m_pos < m_text.size() && (m_text[m_pos] == '-' || m_text[m_pos] == '+')) negative = m_text[m_pos++] == '-';
    long long value = 0;
    while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) {
      // Further digits are still consumed, but value stops growing once it exceeds INT_MAX, so it
      // cannot overflow.
      if (value <= INT_MAX) value = value * 10 + (m_text[m_pos] - '0');
      ++m_pos;
    }
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(negative ? -value : value);
  }
  void SkipBlanksAndDigits() {
    while (m_pos < m_text.size() && (IsBlank(m_text[m_pos]) || std::isdigit(static_cast<unsigned char>(m_text[m_pos]))))
      ++m_pos;
  }
  std::string Token() {
    size_t start = m_pos;
    while (m_pos < m_text.size() && !IsBlank(m_text[m_pos])) ++m_pos;
    return m_text.substr(start, m_pos - start);
  }
  std::string Rest() const { return m_text.substr(m_pos); }

 private:
  // Held by reference: the text must outlive the cursor.
  const std::string& m_text;
  size_t m_pos = 0;
};

}  // namespace

LineTestCommand ParseLineTestCommandLine(const std::string& tail) {
  LineTestCommand command;
  Cursor at(tail);
  at.SkipBlanks();
  if (at.Switch('Q')) {
    command.quiet = true;
    at.SkipBlanks();
  }
  if (at.Switch('A')) {
    command.adapterGiven = true;
    command.adapter = at.Number();
    // With "-A 2 7MGR" the number is 2, this skips " 7", and the manager becomes "MGR".
    at.SkipBlanksAndDigits();
  }
  if (at.Switch('S')) {
    // "-S a.txt" gives an empty source, and "a.txt" starts the manager name.
    command.source = at.Token();
    at.SkipBlanks();
  }
  if (at.Switch('D')) {
    command.destination = at.Token();
    at.SkipBlanks();
  }
  command.manager = at.Rest();
  return command;
}

}  // namespace linetest
