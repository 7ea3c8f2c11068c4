// The main loop of the agent's service thread.
#include <algorithm>
#include <cstdint>
#include <ctime>

#include "agent/core/agent_service.h"
#include "agent/core/agent_settings_reader.h"
#include "agent/core/work_state.h"
#include "agent/state/agent_settings.h"
#include "platform/message.h"
#include "platform/sysinfo.h"

namespace agent {

namespace {

constexpr win::DWORD kPollMs = 1000;

}  // namespace

bool AgentService::PumpMessages(bool* dispatched) {
  win::MSG msg;
  if (!win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) return true;
  // There are no windows: every message is the thread's own.
  if (msg.message == win::WM_CLOSE || msg.message == win::WM_QUIT) {
    m_running = 0;
    return false;
  }
  win::TranslateMessage(&msg);
  win::DispatchMessage(&msg);
  *dispatched = true;
  return true;
}

void AgentService::MainLoop() {
  WorkState& work = TheWorkState();
  win::DWORD lastStart = win::GetTickCount();
  ReadRetryTime(&Settings());
  const std::int64_t retry = std::int64_t{Settings().retryTime} * 60000;
  m_retryInterval = static_cast<std::int32_t>(std::clamp<std::int64_t>(retry, 0, INT32_MAX));
  while (m_running.load()) {
    const win::DWORD passStart = win::GetTickCount();
    win::DWORD delay = kPollMs;
    while (win::GetTickCount() - passStart < m_passMs && m_running.load()) {
      bool dispatched = false;
      if (!PumpMessages(&dispatched)) break;
      if (dispatched) delay = 0;
      // Waits the poll delay (not past the pass's end), waking early for a message (a stop posts one).
      const win::DWORD elapsed = win::GetTickCount() - passStart;
      if (delay > 0 && elapsed < m_passMs) win::WaitMessageTimeout(std::min(delay, m_passMs - elapsed));
    }
    if (!m_running.load()) break;
    const std::uint32_t scheduled = work.scheduledStart.load();
    const bool due = scheduled != 0 && scheduled < static_cast<std::uint32_t>(std::time(nullptr));
    if (due || win::GetTickCount() - lastStart > static_cast<win::DWORD>(m_retryInterval)) {
      lastStart = win::GetTickCount();
      work.scheduledStart = 0;
      StartWorkThread(38);
    }
    AddIncrement();
  }
}

}  // namespace agent
