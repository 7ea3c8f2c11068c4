// Service installation and autostart on both families.
#include "agent/setup/service_setup.h"

#include "agent/setup/autostart_lists.h"
#include "agent/setup/old_autostart.h"
#include "agent/setup/request_service_install.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/sysinfo.h"

namespace agent {

namespace {

const char kEventLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
const char kWinLogonKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinLogon";
const char kRunServicesKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices";
const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr win::DWORD kProfileValueLimit = 261;  // 260 characters and the terminating zero

// A failed version query counts as the 95 family.
bool IsNt() {
  win::OSVERSIONINFO v;
  return win::GetVersionEx(&v) && v.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
}

// Registry calls return their error; the callers' callers read the last error.
bool RegOk(win::LONG rc) {
  // Registry functions do not set the last error themselves; on success the earlier value is left
  // alone.
  if (rc == win::ERROR_SUCCESS) return true;
  win::SetLastError(static_cast<win::DWORD>(rc));
  return false;
}

void Report(const ServiceIdentity& id, win::WORD type, win::DWORD eventId) {
  // The report callback is optional; without one the event is dropped.
  if (id.report) id.report(type, eventId, id.serviceName);
}

// True only if both handles open with the rights asked for, so a refused right gives the same
// false as a missing service.
bool ServiceOpens(const std::string& serviceName, win::DWORD managerAccess, win::DWORD serviceAccess) {
  win::ServiceHandle manager(win::OpenSCManagerA("", "", managerAccess));
  if (!manager) return false;
  win::ServiceHandle service(win::OpenServiceA(manager.get(), serviceName, serviceAccess));
  return static_cast<bool>(service);
}

bool RunServicesValueExists(const std::string& serviceName) {
  win::RegKey key;
  if (!RegOk(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kRunServicesKey, 0, win::KEY_READ, key.put()))) return false;
  std::string value;
  return RegOk(win::RegQueryString(key.get(), serviceName, &value));
}

// Rewrites the WinLogon Shell list without the hook program, and with it at the end when add is set.
bool EditShellList(const std::string& hookPath, bool add) {
  win::RegKey key;
  std::string shell;
  if (!RegOk(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kWinLogonKey, 0, win::KEY_ALL_ACCESS, key.put())) ||
      !RegOk(win::RegQueryString(key.get(), "Shell", &shell)))
    return false;
  // Removing first keeps a repeated install from adding the hook program again:
  // "explorer.exe,C:\A\HOOK.EXE" becomes "explorer.exe" before the path is appended.
  shell = RemoveShellEntries(shell);
  if (add) shell += "," + hookPath;
  return RegOk(win::RegSetString(key.get(), "Shell", shell));
}

// The delegated install for a user who may not install services.
bool AskManagerToInstall(const ServiceIdentity& id) {
  std::string dir = id.programPath.substr(0, id.programPath.find_last_of('\\') + 1);
  std::string settings = dir + "WSAGENT.INI", transport, address;
  // The transport must be read first, since its value names the section that holds the address.
  win::GetPrivateProfileString("Control", "TransportType", "", &transport, kProfileValueLimit, settings.c_str());
  win::GetPrivateProfileString(transport.c_str(), "ClientNetworkAddress", "", &address, kProfileValueLimit,
                               settings.c_str());
  return RequestServiceInstall(transport, address, "InstallServiceAgent", id.programPath) == 0;
}

bool InstallNtService(const ServiceIdentity& id) {
  win::ServiceHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    // Only a refused right is worth handing to the manager; for other errors the last error is
    // left for the caller.
    if (win::GetLastError() != win::ERROR_ACCESS_DENIED) return false;
    return AskManagerToInstall(id);
  }
  {
    // Creation fails when a service of this name exists, and the event source and Shell list then
    // stay untouched.
    win::ServiceHandle service(win::CreateServiceA(manager.get(), id.serviceName, id.serviceName, win::SERVICE_ALL_ACCESS,
                                         win::SERVICE_WIN32_OWN_PROCESS, win::SERVICE_AUTO_START,
                                         win::SERVICE_ERROR_NORMAL, id.programPath, "", nullptr, "", "", ""));
    if (!service) return false;
    win::RegKey source;
    // The program itself is registered as its message file. This comes before the report, so that
    // the event log can find the text of the install event.
    if (!RegOk(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, kEventLogKey + id.serviceName, source.put())) ||
        !RegOk(win::RegSetString(source.get(), "EventMessageFile", id.programPath, win::REG_EXPAND_SZ)) ||
        !RegOk(win::RegSetDword(source.get(), "TypesSupported", 7)))
      return false;
    Report(id, win::EVENTLOG_INFORMATION_TYPE, 100);
  }
  // Reached only when the service was created here; the delegated path has returned without
  // editing this Shell list.
  return EditShellList(HookProgramPath(id.programPath), true);
}

bool SetRunValue(const char* keyPath, const std::string& name, const std::string& value) {
  win::RegKey key;
  // RegCreateKey opens the key or creates it, so a key not there yet is no failure, unlike in
  // DeleteRunValue.
  return RegOk(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, keyPath, key.put())) &&
         RegOk(win::RegSetString(key.get(), name, value));
}

// False when the key cannot be opened; a missing value is no failure.
bool DeleteRunValue(const char* keyPath, const std::string& name) {
  win::RegKey key;
  if (!RegOk(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, keyPath, 0, win::KEY_ALL_ACCESS, key.put()))) return false;
  win::RegDeleteValue(key.get(), name);
  return true;
}

bool StartNtService(const std::string& serviceName, const WaitClock& clock) {
  win::ServiceHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  win::ServiceHandle service(win::OpenServiceA(manager.get(), serviceName, win::SERVICE_START | win::SERVICE_QUERY_STATUS));
  if (!service) return false;
  // The result is not tested: a service that is already running refuses the start, yet the status
  // query below still finds it running.
  win::StartServiceA(service.get(), {});
  // Taken at once, because the status queries that follow may replace it.
  const win::DWORD startError = win::GetLastError();
  win::SERVICE_STATUS status;
  if (!win::QueryServiceStatus(service.get(), &status)) return false;
  auto query = [&](win::SERVICE_STATUS* s) { return win::QueryServiceStatus(service.get(), s); };
  if (WaitForServiceRunning(query, &status, clock)) return true;
  // The start's own error tells more than the query that followed it.
  win::SetLastError(startError != win::ERROR_SUCCESS ? startError : win::ERROR_SERVICE_REQUEST_TIMEOUT);
  return false;
}

}  // namespace

std::string HookProgramPath(const std::string& programPath) {
  // "C:\WS\AGENT.EXE" gives the hook program's name behind "C:\WS\"; a path without a backslash
  // gives the bare name.
  return programPath.substr(0, programPath.find_last_of('\\') + 1) + kHookProgram;
}

bool IsServiceInstalled(const std::string& serviceName) {
  if (IsNt()) return ServiceOpens(serviceName, win::SC_MANAGER_ALL_ACCESS, win::SERVICE_QUERY_CONFIG);
  return RunServicesValueExists(serviceName);
}

bool IsAgentServiceInstalled(const std::string& agentType) {
  // Case-sensitive: the type must contain BRANCH in upper case to select the manager's service
  // name.
  const std::string name = agentType.find("BRANCH") != std::string::npos ? kManagerServiceName : kWorkstationServiceName;
  if (IsNt())
    return ServiceOpens(name, win::SC_MANAGER_CONNECT | win::SC_MANAGER_ENUMERATE_SERVICE, win::SERVICE_QUERY_CONFIG);
  return RunServicesValueExists(name);
}

bool InstallService(const ServiceIdentity& id) {
  const bool nt = IsNt();
  if (nt) {
    if (!InstallNtService(id)) return false;
  } else if (!SetRunValue(kRunServicesKey, id.serviceName, id.programPath) ||
             !SetRunValue(kRunKey, id.serviceName, HookProgramPath(id.programPath))) {
    return false;
  }
  // Done only after the new registration succeeded, so a failed install leaves the old autostart
  // entries in place.
  RemoveAllOldAutostartEntries(nt);
  // The clean-up may leave an error behind from entries that were not there; callers read the last
  // error, so success clears it.
  win::SetLastError(win::ERROR_SUCCESS);
  return true;
}

bool RemoveService(const ServiceIdentity& id) {
  // The Run value is tried only if the RunServices key could be opened.
  if (!IsNt()) return DeleteRunValue(kRunServicesKey, id.serviceName) && DeleteRunValue(kRunKey, id.serviceName);
  win::ServiceHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  bool deleted = false;
  // Kept outside the block because closing the handle, the report and the Shell edit can all
  // change the last error before it is restored below.
  win::DWORD error = win::ERROR_SUCCESS;
  {
    // Opened with the stop right too, so that the stop control reaches the service before it goes.
    win::ServiceHandle service(win::OpenServiceA(manager.get(), id.serviceName, win::SERVICE_DELETE | win::SERVICE_STOP));
    if (service) {
      win::SERVICE_STATUS status;
      // The stop result is ignored: a service that is not running refuses the control but can
      // still be deleted.
      win::ControlService(service.get(), win::SERVICE_CONTROL_STOP, &status);
      deleted = win::DeleteService(service.get());
      error = win::GetLastError();
      Report(id, deleted ? win::EVENTLOG_INFORMATION_TYPE : win::EVENTLOG_ERROR_TYPE, deleted ? 101 : 102);
    } else {
      error = win::GetLastError();
    }
  }
  // Runs even when the service was missing or could not be deleted, so the hook program is taken
  // off the list either way. If this edit fails, its own error is the one the caller sees.
  if (!EditShellList(HookProgramPath(id.programPath), false)) return false;
  win::SetLastError(error);
  return deleted;
}

// On NT, true means that the service reached the running state. On the 95 family there is no state
// to wait for: the program is launched directly, clock is unused, and true says only that the
// launches were requested.
bool StartInstalledService(const ServiceIdentity& id, const WaitClock& clock) {
  if (IsNt()) {
    if (!StartNtService(id.serviceName, clock)) return false;
  } else {
    win::WinExec(id.programPath, win::SW_SHOWNORMAL);
  }
  // Launched after the service on NT, so a service that fails to start leaves the hook program
  // unstarted.
  win::WinExec(HookProgramPath(id.programPath), win::SW_SHOWNORMAL);
  win::SetLastError(win::ERROR_SUCCESS);
  return true;
}

bool StopInstalledService(const std::string& serviceName) {
  // The 95 family has no service manager to send a stop to, so this reports success without
  // stopping anything.
  if (!IsNt()) return true;
  return win::SendServiceStop(serviceName);
}

}  // namespace agent
