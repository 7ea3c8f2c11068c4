// AgentService: OnInit reads the counter's parameters, code 128 saves its current value.
#include "agent/core/agent_service.h"

#include "platform/registry.h"

namespace agent {

namespace {

std::string ServiceKey(const std::string& name, const char* sub) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + name + "\\" + sub;
}

}  // namespace

AgentService::AgentService() : CNTService(kServiceName, 1, 0) {}

void AgentService::Run() { CNTService::Run(); }

bool AgentService::OnInit() {
  win::RegKey key;
  if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, ServiceKey(m_serviceName, "Parameters"), 0, win::KEY_QUERY_VALUE,
                        key.put()) == win::ERROR_SUCCESS) {
    win::DWORD value = 0;
    if (win::RegQueryDword(key.get(), "Start", &value) == win::ERROR_SUCCESS) m_startValue = static_cast<std::int32_t>(value);
    if (win::RegQueryDword(key.get(), "Inc", &value) == win::ERROR_SUCCESS) m_increment = static_cast<std::int32_t>(value);
  }
  m_currentValue = m_startValue;
  return true;
}

bool AgentService::OnUserControl(win::DWORD control) {
  if (control != 128) return false;
  SaveStatus();
  return true;
}

void AgentService::SaveStatus() {
  win::RegKey key;
  if (win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, ServiceKey(m_serviceName, "Status"), 0, "",
                          win::REG_OPTION_NON_VOLATILE, win::KEY_WRITE, nullptr, key.put(), nullptr) != win::ERROR_SUCCESS)
    return;
  win::RegSetDword(key.get(), "Current", static_cast<win::DWORD>(m_currentValue.load()));
}

}  // namespace agent
