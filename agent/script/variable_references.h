// Resolving %[NAME] references with the values this agent may use now.
#pragma once

#include <string>

#include "agent/methods/variable_source.h"

namespace agent {

// The longest variable value put into a condition or a line; longer values are cut.
inline constexpr size_t kMaxReferenceValue = 254;

// Replaces in text every %[NAME] whose variable has a value and whose flags carry RunInAgent by
// that value (cut to kMaxReferenceValue). When the value ends with the separator and the text
// after the reference starts with it, the value's last character is dropped. Other references
// stay as written; a "%[" without a later "]" ends the resolution. Values are not scanned again.
// Returns true when no reference was left unresolved.
bool ResolveAgentReferences(const std::string& text, VariableSource& variables, char separator, std::string* out);

}  // namespace agent
