// DOS wildcard matching ("*" and "?", without case), as file search and fault patterns use it.
#pragma once

#include <string>

namespace win {

// True when name matches pattern, by the rules Windows applies to a search pattern:
// - "*" matches any run of characters; "*.*" matches every name, also names without a dot.
// - "*" directly before a "." stops at the name's last dot, so "*." matches the names without
//   an extension (and "." and "..").
// - "?" matches one character other than "."; at a "." or at the end of the name it also
//   matches nothing, so "FILE??.TXT" matches "FILE.TXT" and "FILE1.TXT".
// - "." before "*" or "?" or at the end of the pattern matches a "." or the end of the name,
//   so "README.*" and "README." match "README".
bool MatchWildcard(const std::string& pattern, const std::string& name);

}  // namespace win
