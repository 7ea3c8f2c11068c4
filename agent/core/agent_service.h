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

  // The agent's life. Until its start-up and main loop exist this is the frame's own loop; the
  // start-up replaces this body.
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
  std::int32_t m_startValue = 0;
  std::int32_t m_increment = 1;
  std::int32_t m_retryInterval = 0;  // milliseconds, set by the start-up
  std::atomic<std::int32_t> m_currentValue{0};
};

}  // namespace agent
