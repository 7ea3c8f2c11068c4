// The agent switches read with the system's own helpers: -L files through the profile functions and
// file words through GetShortPathName. Start-up calls this with the full command line.
#pragma once

#include <string>

#include "agent/core/agent_switches.h"

namespace agent {

// "CommandLine" of section [Agent] of a settings file, at most 4096 characters; empty when absent.
std::string ReadAgentCommandLine(const std::string& file);

// A path in its short form when the system can give one, else as given.
std::string ShortPathOrGiven(const std::string& path);

AgentSwitches ParseSystemAgentSwitches(const std::string& fullCommandLine);

}  // namespace agent
