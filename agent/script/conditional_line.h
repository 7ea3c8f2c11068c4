// The parts of a CONDITIONAL1 line that the conditional evaluator reads and rewrites.
#pragma once

#include <string>

namespace agent {

// The statement keyword of a CONDITIONAL1 line: the third part when the line is split at ", ".
// False for another line type (compared without case) or fewer than three separators.
bool ConditionalKeyword(const std::string& line, std::string* keyword);

// Makes the length field match the method data again: the field before the comma that precedes
// the first "-" becomes a blank, the number of characters after that "-", a comma and a blank.
// A line without "-" or without two commas before it is left as it is.
void RewriteMethodDataLength(std::string* line);

}  // namespace agent
