// RunWork and the work thread.
#include "agent/core/run_work.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "agent/core/work_queue.h"
#include "agent/core/work_seams.h"
#include "agent/core/work_state.h"
#include "agent/methods/drive_mapping.h"
#include "agent/state/agent_settings.h"

namespace agent {

// Runs the agent's work on a detached thread, one run at a time. StartWorkThread claims workBusy,
// RunWork clears it as its last step, and WaitForWorkThread polls it, since a detached thread
// cannot be joined.
WorkState& TheWorkState() {
  static WorkState state;
  return state;
}

void RunWork(std::uint32_t request) {
  TheDistributionRunner().RunDistributions(request);
  if (request == 59) {
    const AgentSettings& s = Settings();
    RunPendingMethods(s.agentDirectory + kPendingMethodsFileName);
    const std::string queue = s.agentDirectory + kQueueFileName;
    AppendToFile(queue, ChangedPasswordLine(s.computerNetworkName, s.userNetworkName));
    SendQueue(queue, nullptr);
  }
  // Drives go before the flag is cleared, so a new run cannot start while they are being
  // disconnected.
  TheDriveMapping().DisconnectAgentDrives();
  TheWorkState().workBusy = 0;
}

bool StartWorkThread(std::uint32_t request) {
  std::int32_t idle = 0;
  // The atomic exchange lets one of several simultaneous callers win; the others get false.
  if (!TheWorkState().workBusy.compare_exchange_strong(idle, 1)) return false;
  try {
    std::thread([request] { RunWork(request); }).detach();
  } catch (const std::system_error&) {
    // No thread exists to clear the flag, so the claim is undone here; otherwise later starts
    // would be refused.
    TheWorkState().workBusy = 0;
    return false;
  }
  return true;
}

bool WaitForWorkThread(std::uint32_t ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (TheWorkState().workBusy.load() != 0) {
    // The flag is tested first, so a wait of 0 ms still returns true when idle.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace agent
