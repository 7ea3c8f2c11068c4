// CreateAgent: a new agent's settings file made from a template, put at the manager and made the
// agent's working file; and the installation script's agent lines (ADD, OVERWRITE, CHECKNAME,
// COMPUTERNAME) that prepare the names and run the name check and the creation.
// docs/agent-creation.md.
#pragma once

#include <cstdint>
#include <string>

#include "agent/script/agent_name_check.h"

namespace agent {

// 0 done, or nothing to do (ADD of an agent whose file exists at the manager, without -O);
// 3 failed (logged) or stopped.
std::uint16_t CreateAgent(AgentCreation& c, const std::string& keyword, const std::string& templatePath,
                          const std::string& managerPath);

// The names kept by the installation run (one per process: one installation run at a time).
AgentNames& TheAgentNames();

// One agent line of an installation script; returns the interpreter's new loop state (0 go on,
// 3 stop). runningScript is the script being worked, the second variable source.
int RunAgentCreationLine(AgentCreation& c, const std::string& keyword, const std::string& text,
                         const std::string& runningScript);

}  // namespace agent
