// AgentService: the agent's own service, "Vantorix Workstation Service", with its status counter.
#pragma once

#include <atomic>
#include <cstdint>

#include "agent/core/nt_service.h"

namespace agent {

class AgentService : public CNTService {
 public:
  static constexpr const char kServiceName[] = "Vantorix Workstation Service";

  AgentService();

  // The agent's life: the editors pointed at the modules beside the agent, the start-up, then
  // the listener and the main loop (or, with -B, the work once); returns when the agent ends.
  void Run() override;
  // Reads "Start" and "Inc" of the service's Parameters key (missing: 0 and 1); always true.
  bool OnInit() override;
  // Code 128 saves the current value (SaveStatus); every other code is not handled.
  bool OnUserControl(win::DWORD control) override;
  // Writes the current value as "Current" (REG_DWORD) of the service's Status key; nothing when the
  // key cannot be created.
  void SaveStatus();

  std::int32_t StartValue() const { return m_startValue; }
  std::int32_t Increment() const { return m_increment; }
  std::int32_t CurrentValue() const { return m_currentValue.load(); }
  // One pass of the main loop adds the increment.
  void AddIncrement() { m_currentValue += m_increment; }

 protected:
  // Passes of about a minute until the running flag is cleared; each starts the work when the
  // retry interval has passed or a scheduled start is due (main_loop.cpp).
  void MainLoop();
  // Clears the running flag when a close or quit message waits; other messages are dispatched.
  // False when the loop must end.
  bool PumpMessages(bool* dispatched);

  std::int32_t m_startValue = 0;
  std::int32_t m_increment = 1;
  std::int32_t m_retryInterval = 0;  // milliseconds, set by the start-up
  std::uint32_t m_passMs = 60000;    // one pass of the main loop
  std::atomic<std::int32_t> m_currentValue{0};
};

}  // namespace agent
