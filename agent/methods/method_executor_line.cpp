// Method line fields and the length field.
#include "agent/methods/method_executor_line.h"

#include <charconv>

namespace agent {

namespace {

// Takes a method line apart into comma-separated fields and the data behind the first dash, checks
// the stated length and rewrites it when the data has changed. Parsing and rewriting both measure
// the data with the same helper, up to the first line feed and without a carriage return at the
// end, so their counts agree.
std::string_view UpToLineEnd(std::string_view text) {
  const size_t end = text.find('\n');
  if (end != std::string_view::npos) text = text.substr(0, end);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string MethodLineField(std::string_view text, int n) {
  if (n < 1) return {};
  text = UpToLineEnd(text);
  size_t i = 0;
  for (int skipped = 1; skipped < n; ++skipped) {
    const size_t comma = text.find(',', i);
    if (comma == std::string_view::npos) return {};
    i = comma + 1;
  }
  while (i < text.size() && IsBlank(text[i])) ++i;
  size_t end = text.find(',', i);
  if (end == std::string_view::npos) end = text.size();
  return std::string(text.substr(i, end - i));
}

MethodLine MethodLine::Parse(std::string_view text) {
  MethodLine line;
  line.type = MethodLineField(text, 1);
  line.editor = MethodLineField(text, 2);
  line.method = MethodLineField(text, 3);
  line.version = MethodLineField(text, 4);
  line.length = MethodLineField(text, 6);
  // The search covers the whole line, so a dash inside an earlier field, such as the method name,
  // already starts the data.
  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) line.data = std::string(UpToLineEnd(text.substr(dash + 1)));
  return line;
}

bool MethodLine::LengthMatches() const {
  if (length.empty()) return true;
  // Read as a decimal number stops at the first non-digit; a field without digits counts as 0.
  size_t i = 0;
  while (i < length.size() && IsBlank(length[i])) ++i;
  unsigned long long value = 0;
  const char* first = length.data() + i;
  const auto [end, error] = std::from_chars(first, length.data() + length.size(), value);
  // A number too large for the type cannot equal a data size, so it is a mismatch.
  if (error == std::errc::result_out_of_range) return false;
  if (end == first) value = 0;
  return value == data.size();
}

bool RewriteLengthField(std::string* text) {
  const size_t dash = text->find('-');
  // A dash at the start has nothing before it, and dash - 1 would wrap around.
  if (dash == std::string::npos || dash == 0) return false;
  const size_t last = text->rfind(',', dash - 1);
  if (last == std::string::npos || last == 0) return false;
  const size_t before = text->rfind(',', last - 1);
  if (before == std::string::npos) return false;
  const size_t count = UpToLineEnd(std::string_view(*text).substr(dash + 1)).size();
  // For example, "X,E,M,1,0,5,-abc" becomes "X,E,M,1,0, 3, -abc": the old "5," gives way to the
  // count of "abc".
  text->replace(before + 1, dash - before - 1, " " + std::to_string(count) + ", ");
  return true;
}

}  // namespace agent
