// ConditionalKeyword and RewriteMethodDataLength.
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
  size_t start = second + kSeparator.size();
  *keyword = line.substr(start, third - start);
  return true;
}

void RewriteMethodDataLength(std::string* line) {
  size_t dash = line->find('-');
  if (dash == std::string::npos) return;
  size_t comma = line->rfind(',', dash);
  if (comma == std::string::npos || comma == 0) return;
  size_t before = line->rfind(',', comma - 1);
  if (before == std::string::npos) return;
  // Built in steps: GCC 12 at -O3 reports a false overlap (-Wrestrict) for " " + std::string.
  std::string field = " ";
  field += std::to_string(line->size() - dash - 1);
  field += ", ";
  line->replace(before + 1, dash - before - 1, field);
}

}  // namespace agent
