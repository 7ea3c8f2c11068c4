// AgentService: OnInit reads the counter's parameters, code 128 saves its current value.
#include "agent/core/agent_service.h"

#include "agent/core/agent_hooks.h"
#include "agent/core/listener.h"
#include "agent/core/ole_use.h"
#include "agent/core/run_work.h"
#include "agent/core/startup.h"
#include "agent/core/work_seams.h"
#include "agent/core/work_state.h"
#include "agent/state/agent_settings.h"
#include "platform/filesys.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace agent {

namespace {

// Carries the agent through its life as a Windows service. Run sets up the process, wires the
// hooks and goes through the start-up, then either does the work once in batch mode or opens the
// listener and stays in the main loop. OnInit and SaveStatus connect the counter with two sibling
// registry keys, reading one and writing the other.
constexpr std::uint32_t kWorkThreadGrace = 10000;  // ms

std::string ServiceKey(const std::string& name, const char* sub) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + name + "\\" + sub;
}

}  // namespace

AgentService::AgentService() : CNTService(kServiceName, 1, 0) {}

void AgentService::Run() {
  OleUse ole;
  for (auto [editor, library] : {std::pair{"SystemEditor", "SYSCFG32.DLL"}, std::pair{"PackageEditor", "PKGRUN32.DLL"}})
    TheEditorRegistrar().RegisterEditor(editor, library);
  const std::string directory = ProgramDirectoryOf(win::GetModuleFileName());
  // Services start in the system directory, so relative paths would otherwise resolve there.
  win::SetCurrentDirectory(directory);
  WireAgentHooks([this] { return !IsRunning(); });
  // Copied in before StartupAgent, so that the start-up can already see the mode.
  Settings().batchMode = BatchFlag().load() != 0;
  if (StartupAgent(win::GetCommandLine())) {
    if (Settings().batchMode) {
      TheListener().Set(std::shared_ptr<CRemote>(new CRemote(Settings().transportType.c_str())));
      // Set by hand because RunWork is called directly on this thread.
      TheWorkState().workBusy = 1;
      RunWork(0);
    } else if (OpenListener()) {
      MainLoop();
    }
  }
  TheListener().Reset();
  // The work thread is not waited for long; what it has not finished is redone on the next start.
  WaitForWorkThread(kWorkThreadGrace);
}

bool AgentService::OnInit() {
  win::RegKey key;
  if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, ServiceKey(m_serviceName, "Parameters"), 0, win::KEY_QUERY_VALUE,
                        key.put()) == win::ERROR_SUCCESS) {
    win::DWORD value = 0;
    // Values above 0x7FFFFFFF turn negative in the cast: 0xFFFFFFFF is stored as -1.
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
  // RegCreateKeyEx also opens an existing key, so later saves overwrite the same value.
  if (win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, ServiceKey(m_serviceName, "Status"), 0, "",
                          win::REG_OPTION_NON_VOLATILE, win::KEY_WRITE, nullptr, key.put(), nullptr) != win::ERROR_SUCCESS)
    return;
  win::RegSetDword(key.get(), "Current", static_cast<win::DWORD>(m_currentValue.load()));
}

}  // namespace agent
