// StartupAgent: the start-up sequence that finds the agent's files and reads its settings, in the
// order that lets each step use what the one before settled. docs/startup.md.
#pragma once

#include <string>

#include "agent/core/agent_switches.h"
#include "agent/methods/file_op_context.h"

namespace agent {

// The context the start-up reads through; null outside start-up.
FileOpContext* StartupReaderContext();

// The switches of the last start-up.
const AgentSwitches& StartupSwitches();

// The directory of a program path: the text before its last "\" (kept when it is the first
// character or follows a ":").
std::string ProgramDirectoryOf(const std::string& modulePath);

// The boot drive from a COMSPEC value: up to its first "\", or up to its ":" without one.
std::string BootDriveOf(const std::string& comspec);

// The 16-bit system directory: the system directory less its last two characters when it ends
// with SYSTEM32 (no case).
std::string System16DirectoryOf(const std::string& systemDirectory);

// The identity steps: the switches' names and files into Settings(), IdentifyAgent, then the
// working file (the -I file, else the user settings file for BRANCH or NOSPLIT, else the
// machine settings file), the settings file and the agent directory. False after logging.
bool SettleIdentityAndFiles(const AgentSwitches& switches, const std::string& moduleDirectory);

// The site file's values into the seal code, the transport and Settings(). False after logging
// 3026 with the reader's text (it never holds a secret).
bool TakeSiteFile();

// The whole sequence; false after logging when the agent may not run (with -U: at once).
bool StartupAgent(const std::string& fullCommandLine);

}  // namespace agent
