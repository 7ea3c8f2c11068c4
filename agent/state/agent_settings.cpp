// The process-wide AgentSettings record.
#include "agent/state/agent_settings.h"

namespace agent {

namespace {
AgentSettings g_settings;
}  // namespace

AgentSettings& Settings() { return g_settings; }

void ResetSettings() { g_settings = AgentSettings{}; }

}  // namespace agent
