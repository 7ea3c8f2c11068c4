// ResolveAgentReferences.
#include "agent/script/variable_references.h"

#include <utility>

namespace agent {

// The result is built apart and moved to *out last, so out may point to text itself.
bool ResolveAgentReferences(const std::string& text, VariableSource& variables, char separator, std::string* out) {
  std::string result;
  bool allResolved = true;
  size_t pos = 0;
  for (;;) {
    size_t open = text.find("%[", pos);
    size_t close = open == std::string::npos ? std::string::npos : text.find(']', open + 2);
    if (close == std::string::npos) break;
    result.append(text, pos, open - pos);
    std::string name = text.substr(open + 2, close - open - 2);
    std::string value;
    if (variables.GetVariable(name, &value) && (variables.GetVariableFlags(name) & RunInAgent) != 0) {
      // Cut first, so the separator test below looks at the last character really inserted. With
      // separator '\', the value "C:\WS\" in "%[DIR]\X" gives "C:\WS\X", not a doubled backslash.
      if (value.size() > kMaxReferenceValue) value.resize(kMaxReferenceValue);
      if (!value.empty() && value.back() == separator && close + 1 < text.size() && text[close + 1] == separator) {
        value.pop_back();
      }
      result += value;
    } else {
      result.append(text, open, close + 1 - open);
      allResolved = false;
    }
    pos = close + 1;
  }
  // Copies the tail, including an unclosed "%[", which does not make the result false.
  result.append(text, pos, std::string::npos);
  *out = std::move(result);
  return allResolved;
}

}  // namespace agent
