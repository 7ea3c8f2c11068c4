// The parts of a CONDITIONAL1 line that the conditional evaluator reads and rewrites.
#pragma once

#include <string>

namespace agent {

// The statement keyword of a CONDITIONAL1 line: the third part when the line is split at ", ".
// False for another line type (compared without case) or fewer than three separators.
bool ConditionalKeyword(const std::string& line, std::string* keyword);

}  // namespace agent
