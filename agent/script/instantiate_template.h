// InstantiateTemplate: a new agent's script made from a template script.
#pragma once

#include <string>

#include "agent/methods/file_op_context.h"
#include "agent/methods/variable_source.h"

namespace agent {

// One variable source of a new script: the settings file whose [variables] entries are carried
// into it, and the source that resolves references.
struct TemplateSource {
  std::string settingsFile;              // empty: no entries carried over
  VariableSource* variables = nullptr;   // null: this source resolves nothing
};

// Copies the template to output line by line: sealed lines are validated with the seeds of the
// template's Password list, every line except the UserDir=, ComputerDir= and ExeDir= lines is
// translated with the first source (leaving %[AGENTTYPE]) and, failing that, with the second,
// and the first source's variables that the template does not define are written after the
// template's [variables] header. The current seed is put back at the end. False after logging
// 1001 (template unreadable), 1004 (output cannot be created), 57354 (a variable neither source
// resolves; the output is then not written) or 3009 (output cannot be written).
bool InstantiateTemplate(FileOpContext& ctx, const std::string& templatePath, const std::string& outputPath,
                         const TemplateSource& first, const TemplateSource& second);

}  // namespace agent
