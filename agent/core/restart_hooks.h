// The distribution runner's hooks around a system restart: the agent stops listening before the
// restart and listens again when it did not happen.
#pragma once

#include <string>

namespace agent {

// What the runner knows of the line that asked for the restart.
struct RestartLine {
  std::string script;       // the working file
  std::string currentLine;  // the line as stored in [Commands]; empty: none (the end-of-run restart)
};

// Reports 4068 when the agent's service is not installed; from a remote source sends WSAGENT.LOG
// (LogLevel not 0) and WSAGENT.UND (undo kept) to the source's directory (3010 on failure); marks
// the line done; destroys the listener.
void PrepareForRestart(const RestartLine& line);

// Puts the line back as the first line of [Commands] so it runs again, and listens once more
// under the node name (a branch agent without -I: its ClientNetworkAddress of FLEETMGR.INI).
void ResumeAfterRestart(const RestartLine& line);

}  // namespace agent
