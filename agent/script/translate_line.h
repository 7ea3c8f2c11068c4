// TranslateLine: variable references of a script line resolved, and a sealed method line's data
// length made to match again.
#pragma once

#include <string>

#include "agent/methods/variable_source.h"

namespace agent {

enum class TranslateMode : int {
  Resolve = 0,        // resolve every reference
  KeepAgentType = 1,  // leave %[AGENTTYPE] in place and fail on it (a new agent's type is not known yet)
};

// The source used when a caller gives none: the agent's variable table, installed at start-up.
void SetDefaultVariableSource(VariableSource* source);
VariableSource* DefaultVariableSource();

// The install rewrite (FileService StandAloneInstall run as VersionInstall) is on when the agent
// was started with both -I and -F.
void SetInstallRewrite(bool on);

// Resolves every "%[NAME]" in line (changed in place, at most 4095 characters). The name without
// the brackets is looked up through source (null: the default source); a value is cut to 259
// characters. A sealed line that is not valid under the current seed is left alone and counts as
// translated. A valid sealed line is sealed again afterwards, its method data length field
// recomputed. False when a reference cannot be resolved (it stays in the line), on "%[" without
// "]", on %[AGENTTYPE] in KeepAgentType mode, when there is no source at all, when the result
// would not fit the 4096-byte buffer, or when a chain of references does not end.
bool TranslateLine(std::string& line, VariableSource* source, TranslateMode mode = TranslateMode::Resolve);

// The install rewrite alone: field 3 StandAloneInstall of a FileService line becomes
// VersionInstall. False when the text is not such a line.
bool RewriteStandAloneInstall(std::string& text);

// Replaces the method data length field (the field before the comma that precedes the first "-")
// by the count of characters after the "-". False when the text has no such field.
bool FixMethodDataLength(std::string& text);

}  // namespace agent
