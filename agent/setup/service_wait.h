// Waiting for a started service to run, by its check point and wait hint.
#pragma once

#include <functional>

#include "platform/service.h"

namespace agent {

// The clock the wait reads and sleeps on; a seam so the 30-second rule can be tested without waiting.
struct WaitClock {
  std::function<win::DWORD()> tick;
  std::function<void(win::DWORD)> sleep;
};
WaitClock SystemClock();

// Waits while *status is not running: each turn sleeps the wait hint (at least 1000 ms) and queries
// again. Gives up when a query fails, or when the check point has not grown after a non-zero check
// point or once 30000 ms have passed since the wait began. True when the service runs.
bool WaitForServiceRunning(const std::function<bool(win::SERVICE_STATUS*)>& query, win::SERVICE_STATUS* status,
                           const WaitClock& clock);

}  // namespace agent
