// setup: the set-up program's stand-in. It records its start and command line and ends. Installed
// under other names it is the recording stand-in of any program (DESKWD32.EXE, APPTALLY.EXE); run
// by the service control manager it is a service that records its start and its stop.
#include <condition_variable>
#include <mutex>
#include <string>

#include "peers/setup/record/peer_record.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/usage.h"

namespace {

constexpr const char* kUsage =
    "usage: setup [ARGUMENTS]\n"
    "The set-up program's stand-in: records its start and command line in the station and ends.\n"
    "Installed under another name it stands in for that program; started as a service it records\n"
    "its start and its stop. Runs in the station named by DESKWARD_STATION.\n";

std::mutex g_lock;
std::condition_variable g_stopped;
bool g_stopRequested = false;
std::string g_serviceName;
win::SERVICE_STATUS_HANDLE g_statusHandle = nullptr;

void Report(win::DWORD state) {
  win::SERVICE_STATUS status;
  status.dwCurrentState = state;
  if (state == win::SERVICE_RUNNING) status.dwControlsAccepted = win::SERVICE_ACCEPT_STOP | win::SERVICE_ACCEPT_SHUTDOWN;
  win::SetServiceStatus(g_statusHandle, &status);
}

void Handler(win::DWORD control) {
  if (control != win::SERVICE_CONTROL_STOP && control != win::SERVICE_CONTROL_SHUTDOWN) return;
  // Recorded before the stop is reported, so the record exists once ControlService returns.
  peers::RecordPeerEvent("stop", g_serviceName);
  Report(win::SERVICE_STOPPED);
  std::lock_guard<std::mutex> lock(g_lock);
  g_stopRequested = true;
  g_stopped.notify_all();
}

void ServiceMain(win::DWORD argc, char** argv) {
  g_serviceName = argc > 0 ? argv[0] : "";
  g_statusHandle = win::RegisterServiceCtrlHandlerA(g_serviceName, Handler);
  if (!g_statusHandle) return;
  peers::RecordPeerEvent("service-start", g_serviceName);
  Report(win::SERVICE_RUNNING);
  std::unique_lock<std::mutex> lock(g_lock);
  g_stopped.wait(lock, [] { return g_stopRequested; });
}

}  // namespace

int main() {
  if (win::IsHelpRequest(win::CommandLineTail(win::GetCommandLine()))) return win::PrintUsage(kUsage);
  if (!win::RequireStation("setup")) return 1;
  // An own-process service: the manager gives ServiceMain the name it was started under.
  const win::SERVICE_TABLE_ENTRYA table[] = {{"", ServiceMain}, {nullptr, nullptr}};
  if (win::StartServiceCtrlDispatcherA(table)) return 0;
  // Not started by the control manager: a plain program start.
  return peers::RecordPeerEvent("start") ? 0 : 1;
}
