// ConditionalKeyword.
#include "agent/script/conditional_line.h"

#include "platform/path.h"

namespace agent {

bool ConditionalKeyword(const std::string& line, std::string* keyword) {
  static const std::string kSeparator = ", ";
  size_t first = line.find(kSeparator);
  if (first == std::string::npos || !win::EqualNoCase(line.substr(0, first), "CONDITIONAL1")) return false;
  size_t second = line.find(kSeparator, first + kSeparator.size());
  if (second == std::string::npos) return false;
  size_t third = line.find(kSeparator, second + kSeparator.size());
  if (third == std::string::npos) return false;
  // In "CONDITIONAL1, 1, IF, 9, -x" the separators stand at 12, 15 and 19, so two characters are
  // taken from 17: "IF". Its case is kept, and EvaluateLine accepts upper-case keywords only.
  size_t start = second + kSeparator.size();
  *keyword = line.substr(start, third - start);
  return true;
}

}  // namespace agent
