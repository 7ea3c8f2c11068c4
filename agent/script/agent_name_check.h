// CheckAgentName: the manager's name for a new agent of an installation script (CHECKNAME and
// COMPUTERNAME lines), asked with the agent's class word. docs/agent-creation.md.
#pragma once

#include <cstdint>
#include <string>

#include "agent/link/manager_link.h"
#include "agent/link/path_operations.h"
#include "agent/methods/file_op_context.h"

namespace agent {

// Results of the name check.
enum NameCheckResult : std::uint16_t { NameAssigned = 0, NameTaken = 1, NameCheckFailed = 3 };

// The new agent's names and its two variable sources, kept by the installation run from line to
// line.
struct AgentNames {
  std::string stationName;     // the station network name (becomes the manager's answer)
  std::string nodeName;
  std::string installName;     // -G, else InstallName of the template
  std::string firstSource;     // settings file of the first variable source; empty: none
  std::string secondSource;    // and of the second (the running script)
  std::string meterDirectory;  // of the last name request
  bool remoteSourceSet = false;  // CreateAgent found a RemoteSource in the new script
};

// What one agent line works with.
struct AgentCreation {
  FileOpContext& ctx;
  LocalPathOperations& local;  // the path operations' local side, for the copy to the manager
  FileErrorSink& errors;
  ManagerLink& link;
  AgentNames& names;
};

// The class word's bits for an agent type (upper-cased, translated), the overwrite flag and the
// agent version.
std::uint16_t AgentClassWord(const std::string& agentType, bool overwrite, const std::string& agentVersion);

// Asks the manager for the new agent's name. NameAssigned: c.stationName, the default directory
// and the transport password are the answer's. NameTaken: the manager gave no name. NameCheckFailed
// (logged, except after three busy answers): the template or the manager path is not reachable, a
// read failed (MeterDir included), the manager refused or stayed busy.
std::uint16_t CheckAgentName(AgentCreation& c, const std::string& templatePath, const std::string& managerPath,
                             bool overwrite);

}  // namespace agent
