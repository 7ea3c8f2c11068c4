// The service frame: dispatch, ServiceMain, Initialize, the control handler, status and events.
#include "agent/core/nt_service.h"

#include <vector>

#include "agent/setup/service_setup.h"
#include "platform/filesys.h"
#include "platform/message.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/sysinfo.h"

namespace agent {

// Runs the program as a Windows service, or as a plain message loop in debug or batch mode and off
// Windows NT. StartDispatcher picks the way; as a service, Windows calls ServiceMain, which
// registers Handler, runs Initialize and then stays in RunHere until m_running drops to 0. Handler
// reports the new state, calls the matching hook and wakes the loop. Both callbacks reach the
// object through s_instance, so it must exist before dispatching. m_status is shared between
// threads and guarded by m_statusLock.
CNTService* CNTService::s_instance = nullptr;

std::atomic<std::int32_t>& BatchFlag() {
  static std::atomic<std::int32_t> flag{0};
  return flag;
}

const char* ServiceEventText(win::DWORD eventId) {
  switch (eventId) {
    case kEventServiceInstalled: return "The service %1 was installed.";
    case kEventServiceRemoved: return "The service %1 was removed.";
    case kEventServiceRemoveFailed: return "The service %1 could not be removed.";
    case kEventHandlerNotRegistered: return "The service control handler could not be registered.";
    case kEventInitializeFailed: return "The service could not be initialized.";
    case kEventControlNotHandled: return "The service received a control request it does not handle.";
    case kEventStopRequested: return "The service was asked to stop.";
    default: return "";
  }
}

CNTService::CNTService(const std::string& serviceName, int majorVersion, int minorVersion)
    : m_serviceName(serviceName.substr(0, kMaxServiceName)), m_majorVersion(majorVersion), m_minorVersion(minorVersion) {
  m_status.dwServiceType = win::SERVICE_WIN32_OWN_PROCESS;
  m_status.dwCurrentState = win::SERVICE_STOPPED;
  // Windows sends pause, continue and shutdown requests only to a service that accepts them; this
  // initial mask names stop alone.
  m_status.dwControlsAccepted = win::SERVICE_ACCEPT_STOP;
  s_instance = this;
}

CNTService::~CNTService() {
  if (m_eventSource) win::DeregisterEventSource(m_eventSource);
  // A service constructed later may have taken the slot, which then must stay as it is.
  if (s_instance == this) s_instance = nullptr;
}

CNTService* CNTService::Instance() { return s_instance; }

win::SERVICE_STATUS CNTService::Status() const {
  std::lock_guard<std::mutex> lock(m_statusLock);
  return m_status;
}

void CNTService::Run() {
  while (m_running.load()) {
    // The timeout bounds the wait: a cleared m_running is noticed within five seconds even if no
    // message arrives.
    if (!win::WaitMessageTimeout(5000)) continue;
    win::MSG msg;
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      if (msg.message == win::WM_CLOSE || msg.message == win::WM_QUIT) m_running = 0;
    }
  }
}

bool CNTService::OnInit() { return true; }
void CNTService::OnStop() {}
void CNTService::OnInterrogate() {}
void CNTService::OnPause() {}
void CNTService::OnContinue() {}
void CNTService::OnShutdown() {}
// False makes Handler log the control as not handled.
bool CNTService::OnUserControl(win::DWORD) { return false; }

void CNTService::RunHere() {
  const win::DWORD self = win::GetCurrentThreadId();
  // Published for Handler, which posts its wake-up to this thread; 0 after the loop tells it there
  // is no one to wake.
  m_runThread = self;
  win::PostCloseOnTerminate(self);
  Run();
  win::PostCloseOnTerminate(0);
  m_runThread = 0;
}

// The whole command line must match, with case: "-D" selects debug, "-d" does not. The direct path
// at the end calls neither ServiceMain nor Initialize and returns when the loop ends.
bool CNTService::StartDispatcher() {
  if (m_commandLine == "D" || m_commandLine == "-D") m_debug = 1;
  if (m_commandLine == "B" || m_commandLine == "-B") BatchFlag() = 1;
  const bool plain = m_debug == 0 && BatchFlag().load() == 0;
  win::OSVERSIONINFO version;
  // A failed version query counts as not NT.
  const bool nt = win::GetVersionEx(&version) && version.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
  if (plain && !nt) {
    // So the process survives the user's log-off.
    win::HMODULE kernel = win::GetModuleHandle("KERNEL32");
    // Looked up at run time because NT's KERNEL32 does not export this function; a static import
    // would keep the program from loading there.
    auto registerProcess = reinterpret_cast<win::RegisterServiceProcessProc>(
        kernel ? win::GetProcAddress(kernel, "RegisterServiceProcess") : nullptr);
    if (registerProcess) registerProcess(0, win::RSP_SIMPLE_SERVICE);
  }
  if (plain && nt) {
    const win::SERVICE_TABLE_ENTRYA table[] = {{m_serviceName.c_str(), ServiceMain}, {nullptr, nullptr}};
    // Blocks until the service has stopped, so the local table and the name it points to stay
    // valid; ServiceMain runs on another thread.
    return win::StartServiceCtrlDispatcherA(table);
  }
  m_running = 1;
  RunHere();
  return true;
}

void CNTService::ServiceMain(win::DWORD, char**) {
  CNTService* self = s_instance;
  if (!self) return;
  {
    std::lock_guard<std::mutex> lock(self->m_statusLock);
    // Set directly, since there is no status handle yet to report through.
    self->m_status.dwCurrentState = win::SERVICE_START_PENDING;
  }
  self->m_statusHandle = win::RegisterServiceCtrlHandlerA(self->m_serviceName, Handler);
  // Without the handle no state can be reported, so there is nothing to do but log and leave.
  if (!self->m_statusHandle) {
    self->ReportServiceEvent(win::EVENTLOG_ERROR_TYPE, kEventHandlerNotRegistered);
    return;
  }
  if (self->Initialize()) {
    self->m_running = 1;
    {
      std::lock_guard<std::mutex> lock(self->m_statusLock);
      // Initialize stores the last error even on success, for example 2 left by a file probe in
      // OnInit. Clearing it makes the final SERVICE_STOPPED report a normal end.
      self->m_status.dwWin32ExitCode = 0;
      self->m_status.dwCheckPoint = 0;
      self->m_status.dwWaitHint = 0;
    }
    self->RunHere();
  }
  self->SetStatus(win::SERVICE_STOPPED);
}

bool CNTService::Initialize() {
  SetStatus(win::SERVICE_START_PENDING);
  const bool ok = OnInit();
  // Read straight after OnInit, before another call can overwrite the thread's last error.
  const win::DWORD error = win::GetLastError();
  {
    std::lock_guard<std::mutex> lock(m_statusLock);
    m_status.dwWin32ExitCode = error;
    m_status.dwCheckPoint = 0;
    m_status.dwWaitHint = 0;
  }
  if (!ok) {
    ReportServiceEvent(win::EVENTLOG_ERROR_TYPE, kEventInitializeFailed);
    SetStatus(win::SERVICE_STOPPED);
    return false;
  }
  SetStatus(win::SERVICE_RUNNING);
  return true;
}

// Storing and reporting under one lock keeps the reports in the order of the changes. Without a
// status handle, as in a direct run, only m_status changes.
void CNTService::SetStatus(win::DWORD state) {
  std::lock_guard<std::mutex> lock(m_statusLock);
  m_status.dwCurrentState = state;
  if (m_statusHandle) win::SetServiceStatus(m_statusHandle, &m_status);
}

void CNTService::Handler(win::DWORD control) {
  CNTService* self = s_instance;
  if (!self) return;
  switch (control) {
    case win::SERVICE_CONTROL_STOP:
    case win::SERVICE_CONTROL_SHUTDOWN:
      // Reported before the hook, which may take a while; m_running is cleared only after the hook
      // returns, so the loop keeps going during it.
      self->SetStatus(win::SERVICE_STOP_PENDING);
      if (control == win::SERVICE_CONTROL_STOP) self->OnStop();
      else self->OnShutdown();
      self->m_running = 0;
      // Wakes the loop now rather than at its next turn.
      if (win::DWORD thread = self->m_runThread.load()) win::PostThreadMessage(thread, win::WM_NULL, 0, 0);
      self->ReportServiceEvent(win::EVENTLOG_INFORMATION_TYPE, kEventStopRequested);
      break;
    case win::SERVICE_CONTROL_PAUSE: self->OnPause(); break;
    case win::SERVICE_CONTROL_CONTINUE: self->OnContinue(); break;
    case win::SERVICE_CONTROL_INTERROGATE: self->OnInterrogate(); break;
    default:
      // Codes from 128 up are the user-defined range; lower ones are logged without asking
      // OnUserControl.
      if (control < 128 || !self->OnUserControl(control))
        self->ReportServiceEvent(win::EVENTLOG_ERROR_TYPE, kEventControlNotHandled);
  }
  // Each control ends with a report of the current status, which is also the answer to an
  // interrogate. The hooks above run without this lock, so they may call Status or SetStatus; the
  // mutex is not recursive.
  std::lock_guard<std::mutex> lock(self->m_statusLock);
  if (self->m_statusHandle) win::SetServiceStatus(self->m_statusHandle, &self->m_status);
}

void CNTService::ReportServiceEvent(win::WORD type, win::DWORD eventId, const char* text1, const char* text2,
                                    const char* text3) {
  std::vector<std::string> texts;
  // Null texts are skipped and later ones move up: with text1 null, text2 becomes %1.
  for (const char* t : {text1, text2, text3})
    if (t) texts.emplace_back(t);
  // Opened at the first event and kept for later ones until the destructor; if that fails, the
  // event is dropped.
  if (!m_eventSource) m_eventSource = win::RegisterEventSourceA("", m_serviceName);
  if (!m_eventSource) return;
  win::ReportEventA(m_eventSource, type, 0, eventId, "", texts);
}

std::string CNTService::ProgramPath() const { return win::GetModuleFileName(); }

namespace {

ServiceIdentity IdentityOf(CNTService* service, const std::string& programPath) {
  ServiceIdentity id;
  id.serviceName = service->ServiceName();
  id.programPath = programPath;
  // The callback keeps a bare pointer, so the identity must not outlive the service.
  id.report = [service](win::WORD type, win::DWORD eventId, const std::string& text) {
    service->ReportServiceEvent(type, eventId, text.c_str());
  };
  return id;
}

}  // namespace

// The agent:: prefix is needed: inside the class the bare name finds the member, which takes no
// argument.
bool CNTService::IsServiceInstalled() { return agent::IsServiceInstalled(m_serviceName); }
bool CNTService::InstallService() { return agent::InstallService(IdentityOf(this, ProgramPath())); }
bool CNTService::RemoveService() { return agent::RemoveService(IdentityOf(this, ProgramPath())); }
bool CNTService::StartInstalledService() { return agent::StartInstalledService(IdentityOf(this, ProgramPath())); }
bool CNTService::StopInstalledService() { return agent::StopInstalledService(m_serviceName); }

}  // namespace agent
