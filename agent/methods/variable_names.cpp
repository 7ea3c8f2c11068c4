// Name and reference rules of the variable code.
#include "agent/methods/variable_names.h"

#include <algorithm>
#include <cctype>

namespace agent {

// Compares and trims variable names and paths one byte at a time, going through unsigned char
// because the character functions are undefined for negative values.
std::string UpperCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

size_t FindNoCase(const std::string& text, const std::string& needle, size_t from) {
  // An empty needle counts as absent; from may equal the text's length, which simply finds
  // nothing.
  if (needle.empty() || from > text.size()) return std::string::npos;
  auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(), needle.end(),
                        [](char a, char b) {
                          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
                        });
  return it == text.end() ? std::string::npos : static_cast<size_t>(it - text.begin());
}

bool StripReference(const std::string& text, std::string* name) {
  if (text.rfind("%[", 0) != 0) {
    *name = text;
    return true;
  }
  // "%[DIR]" has 6 characters, so 3 are taken from position 2, giving "DIR". "%[]" passes with an
  // empty name, which callers must handle.
  if (text.size() < 3 || text.back() != ']') return false;
  *name = text.substr(2, text.size() - 3);
  return true;
}

std::string RootForm(std::string value) {
  // Only a bare drive gains the backslash; "C:\A" and an empty value stay as they are.
  if (value.size() == 2 && value[1] == ':' && std::isalpha(static_cast<unsigned char>(value[0]))) value += '\\';
  return value;
}

std::string WithoutTrailingSlash(std::string value) {
  if (!value.empty() && value.back() == '\\') value.pop_back();
  return value;
}

}  // namespace agent
