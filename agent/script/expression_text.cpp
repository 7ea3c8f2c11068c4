// Value helpers of the expression evaluator.
#include "agent/script/expression_text.h"

#include <cstddef>
#include <utility>

namespace agent {

namespace {

// Works on condition values as plain text and decides from their characters whether they act as
// numbers. The digit tests come first: NumberValue converts without checking, so its callers must
// have validated the text. CompareTexts needs no conversion and so has no size limit, while
// ExpandChrCalls rewrites a text in a single pass.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of a digits-only text without leading zeros ("" for zero).
std::string Significant(const std::string& digits) {
  size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string() : digits.substr(first);
}

// The code of a CHR$( argument, or -1 when it is not a decimal number from 0 to 255.
int CharacterCode(const std::string& argument) {
  // The empty test is needed because IsDigitsOnly accepts empty text; at most three digits are
  // taken, so "065" gives 65 but "0065" gives -1.
  if (argument.empty() || argument.size() > 3 || !IsDigitsOnly(argument)) return -1;
  int32_t code = NumberValue(argument);
  return code <= 255 ? code : -1;
}

}  // namespace

bool IsExpressionBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void UpperCaseText(std::string* text) {
  for (char& c : *text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

bool IsSignedNumber(const std::string& text) {
  size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  // Requiring a character after the sign rejects both "" and "-".
  return text.size() > start && IsDigitsOnly(text.substr(start));
}

bool IsDigitsOnly(const std::string& text) {
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

int32_t NumberValue(const std::string& text) {
  bool negative = !text.empty() && text[0] == '-';
  uint32_t value = 0;
  // Unsigned arithmetic makes overflow wrap in a defined way: "4294967297" gives 1.
  for (size_t i = negative ? 1 : 0; i < text.size(); ++i) value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int CompareTexts(const std::string& left, const std::string& right) {
  // A minus sign on either side sends both texts to the byte comparison.
  if (IsDigitsOnly(left) && IsDigitsOnly(right)) {
    std::string a = Significant(left), b = Significant(right);
    // With leading zeros gone, more digits means a larger number: "10" is above "9", and "007"
    // equals "7".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }
  return left.compare(right);  // char_traits<char> compares as unsigned bytes
}

bool TextContains(const std::string& left, const std::string& right) {
  return !left.empty() && !right.empty() && left.find(right) != std::string::npos;
}

void ExpandChrCalls(std::string* text) {
  static const std::string kCall = "CHR$(";
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t call = text->find(kCall, pos);
    size_t close = call == std::string::npos ? std::string::npos : text->find(')', call + kCall.size());
    if (close == std::string::npos) break;
    size_t argStart = call + kCall.size();
    int code = CharacterCode(text->substr(argStart, close - argStart));
    if (code < 0) {
      // Copies only through the "(" and searches on inside the argument, so "CHR$(CHR$(65)"
      // becomes "CHR$(A".
      out.append(*text, pos, argStart - pos);
      pos = argStart;
      continue;
    }
    out.append(*text, pos, call - pos);
    out += static_cast<char>(static_cast<unsigned char>(code));
    pos = close + 1;
  }
  out.append(*text, pos, std::string::npos);
  *text = std::move(out);
}

}  // namespace agent
