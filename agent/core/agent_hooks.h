// What the layers below the agent core call back into it, wired once at the start of the agent's
// life: the variable table's hooks, the default variable source of line translation, and the
// security settings' hand-over to the listener, the undo recorder and the manager link's stop
// request.
#pragma once

#include <functional>

namespace agent {

// stopRequested: true once the agent was told to stop.
void WireAgentHooks(std::function<bool()> stopRequested);

}  // namespace agent
