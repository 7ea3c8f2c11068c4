// WireAgentHooks.
#include "agent/core/agent_hooks.h"

#include "agent/core/agent_settings_reader.h"
#include "agent/core/listener.h"
#include "agent/core/restart_hooks_system.h"
#include "agent/core/undo_recorder.h"
#include "agent/link/manager_link.h"
#include "agent/methods/variable_table.h"
#include "agent/script/translate_line.h"
#include "agent/setup/security_settings.h"
#include "agent/state/agent_settings.h"

namespace agent {

// Connects lower layers to the agent core through callbacks; AgentService::Run calls it before the
// start-up. The stop predicate goes to three users, copied to the first two and moved into the
// last.
void WireAgentHooks(std::function<bool()> stopRequested) {
  VariableHooks hooks;
  hooks.rereadSettings = [] { ReadAgentSettings(&Settings()); };
  SetRestartStopSource(stopRequested);
  hooks.stopRequested = stopRequested;
  TheManagerLink().stopRequested = std::move(stopRequested);
  TheVariableTable() = VariableTable(hooks);
  SetDefaultVariableSource(&TheVariableTable());
  // The shared pointer keeps the listener alive through ApplySecurity even if it is reset
  // meanwhile.
  SetSecurityApplier([](const SecuritySettings& security) {
    if (std::shared_ptr<CRemote> listener = TheListener().Get()) ApplySecurity(*listener, security);
  });
  InstallUndoRecorder();
}

}  // namespace agent
