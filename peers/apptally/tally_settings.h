// What apptally reads from [AppTally] of the station's station.ini, afresh for every request so
// that a test or the operator can change its answer while it runs.
#pragma once

#include <string>

namespace apptally {

enum class PromptMode { Restart, Postpone, Terminal };

struct TallySettings {
  PromptMode prompt = PromptMode::Restart;  // PromptAnswer=restart|postpone|terminal
  std::string agentDirectory = "C:\\DESKWARD\\";  // AgentDirectory=, where WSAGENT.USR lies
};

TallySettings ReadTallySettings();

// Appends one line to apptally.log in the station root (under a lock, whole lines).
void TallyLog(const std::string& line);

}  // namespace apptally
