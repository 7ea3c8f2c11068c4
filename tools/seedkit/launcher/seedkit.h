// RunSeedkit: the installation launcher from its command line to its end.
#pragma once

#include <string>
#include <string_view>

#include "tools/seedkit/launcher/seedkit_system.h"

namespace seedkit {

// Runs the launcher with commandLine (what follows its program name): the removable-disk
// hand-over to the set-up program, or the service steps, the meter and the agent's installation
// run. Only a failed start of the agent is reported, with an error box. Returns the exit code,
// which is always 0.
int RunSeedkit(std::string_view commandLine, SeedkitSystem& system);

// The error box's text for an agent command that could not be started, and its caption.
std::string StartErrorText(std::string_view agentCommand);
std::string StartErrorCaption();

}  // namespace seedkit
