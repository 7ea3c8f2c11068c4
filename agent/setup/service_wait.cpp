// The start wait.
#include "agent/setup/service_wait.h"

#include <algorithm>

#include "platform/process.h"
#include "platform/sysinfo.h"

namespace agent {

// Polls a service's status through a caller-supplied query until it runs or stalls, taking all
// time from the WaitClock it is given.
WaitClock SystemClock() {
  return {[] { return win::GetTickCount(); }, [](win::DWORD ms) { win::Sleep(ms); }};
}

bool WaitForServiceRunning(const std::function<bool(win::SERVICE_STATUS*)>& query, win::SERVICE_STATUS* status,
                           const WaitClock& clock) {
  const win::DWORD start = clock.tick();
  while (status->dwCurrentState != win::SERVICE_RUNNING) {
    const win::DWORD oldCheckPoint = status->dwCheckPoint;
    clock.sleep(std::max<win::DWORD>(status->dwWaitHint, 1000));
    if (!query(status)) break;
    // A zero check point may only mean no progress reported yet, so 0 to 0 after 5000 ms goes on,
    // while 3 to 3 ends the wait.
    const bool judged = oldCheckPoint != 0 || clock.tick() - start >= 30000;
    if (status->dwCurrentState != win::SERVICE_RUNNING && judged && status->dwCheckPoint <= oldCheckPoint) break;
  }
  return status->dwCurrentState == win::SERVICE_RUNNING;
}

}  // namespace agent
