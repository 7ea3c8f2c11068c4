// DOS wildcard matching ("*" and "?", without case), as file search and fault patterns use it.
#pragma once

#include <string>

namespace win {

// True when name matches pattern. "*.*" and "*" match every name; "?" matches one character.
bool MatchWildcard(const std::string& pattern, const std::string& name);

}  // namespace win
