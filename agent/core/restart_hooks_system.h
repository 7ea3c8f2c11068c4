// The agent's SystemActions for the SystemEditor built-ins: the restart question through the
// application meter, the restart limit, the station's restart, the wait's message handling, and
// the copy of UpdateFileInUse. docs/user-side.md.
#pragma once

#include <functional>

#include "agent/core/method_line_executor.h"
#include "agent/core/restart_hooks_limit.h"
#include "agent/methods/system_editor_builtins.h"

namespace agent {

class AgentSystemActions : public SystemActions {
 public:
  int PromptUser(const std::string& promptData, char separator, const std::string& localName,
                 std::string* message) override;
  bool AllowRestart(std::string* message) override;
  bool RequestRestart() override;
  void WaitTurn() override;
  uint32_t TickCount() override;
  bool ShuttingDown() override;
  int CopyPath(FileOpContext& ctx, const std::string& source, const std::string& destination, uint32_t flags,
               const std::string& localName, const LockedDirectories* locked, const NotificationSink& sink) override;
};

// Whether the agent was told to stop (wired at the start of its life, before any work runs).
void SetRestartStopSource(std::function<bool()> stopRequested);

// The runner's restart hooks on its executor (PrepareForRestart / ResumeAfterRestart with the
// script line that asked, none for the end-of-run restart) and the running distribution as the
// restart limit's subject.
void WireRunnerRestartHooks(AgentMethodExecutor& executor, const std::string& script);

// A distribution ended: its restart count goes.
void ForgetRestartCount(const std::string& distribution);

// The process's instance.
AgentSystemActions& TheSystemActions();

// Who is asking for a restart now; the distribution runner installs it around a distribution.
// Without one (pending method lines) a restart is not counted.
using RestartSubjectSource = std::function<bool(RestartSubject* subject)>;
void SetRestartSubjectSource(RestartSubjectSource source);

}  // namespace agent
