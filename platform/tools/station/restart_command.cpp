// `station restart`: the simulated system restart that RestartAction=simulate starts: every
// running service stops (on the 95 family the service processes end), every other program of the
// station ends, then what `station boot` runs starts the system again.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/service.h"
#include "platform/station.h"
#include "platform/sysinfo.h"
#include "platform/tools/station/command.h"

namespace station {

namespace {

constexpr int kStopWaitMs = 30000;
constexpr int kPollMs = 50;

// Stops one running service and waits (bounded) until it has stopped; false when it did not.
bool StopService(win::SC_HANDLE manager, const std::string& name) {
  win::ServiceHandle service(win::OpenServiceA(manager, name, win::SERVICE_STOP | win::SERVICE_QUERY_STATUS));
  win::SERVICE_STATUS status;
  if (!service || !win::QueryServiceStatus(service.get(), &status)) return false;
  if (status.dwCurrentState == win::SERVICE_STOPPED) return true;
  if (!win::ControlService(service.get(), win::SERVICE_CONTROL_STOP, &status) &&
      win::GetLastError() != win::ERROR_SERVICE_NOT_ACTIVE)
    return false;
  for (int waited = 0; waited < kStopWaitMs; waited += kPollMs) {
    if (!win::QueryServiceStatus(service.get(), &status) || status.dwCurrentState == win::SERVICE_STOPPED) {
      std::printf("restart: stopped service %s\n", name.c_str());
      return true;
    }
    win::Sleep(kPollMs);
  }
  return false;
}

bool StopServicesNt() {
  win::ServiceHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  bool all = true;
  for (const win::ServiceConfig& s : win::ListServices()) {
    if (!StopService(manager.get(), s.name)) {
      all = false;
      Error(kFailed, "service " + s.name + " did not stop: " + win::DescribeError(win::GetLastError()));
    }
  }
  return all;
}

bool ProcessGone(win::DWORD pid) {
  for (const win::ServiceProcess95& p : win::ListServiceProcesses95())
    if (p.processId == pid) return false;
  return true;
}

// The 95 family has no service manager: its service processes end as at a system shutdown, with
// the close request first (SIGTERM) and a kill when they do not go in time.
bool StopServiceProcesses95() {
  for (const win::ServiceProcess95& p : win::ListServiceProcesses95()) {
    ::kill(static_cast<pid_t>(p.processId), SIGTERM);
    int waited = 0;
    while (!ProcessGone(p.processId) && waited < kStopWaitMs) {
      win::Sleep(kPollMs);
      waited += kPollMs;
    }
    if (!ProcessGone(p.processId)) ::kill(static_cast<pid_t>(p.processId), SIGKILL);
    std::printf("restart: ended service process %u (%s)\n", p.processId, p.program.c_str());
  }
  return true;
}

// A process that has ended but was not reaped yet (a zombie) no longer runs.
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// The processes that run a program of this station (a host file under one of its drives).
std::vector<std::pair<pid_t, std::string>> StationPrograms() {
  std::vector<std::pair<pid_t, std::string>> found;
  std::vector<std::string> drives;
  for (const auto& [letter, drive] : win::Station()->drives) drives.push_back(drive.hostDir + "/");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", linkError).string();
    for (const std::string& drive : drives)
      if (!linkError && exe.compare(0, drive.size(), drive) == 0) found.emplace_back(std::stoi(name), exe);
  }
  return found;
}

// A restart ends every program still running, the user's among them, so no file stays in use.
void EndStationPrograms() {
  for (const auto& [pid, exe] : StationPrograms()) {
    ::kill(pid, SIGTERM);
    for (int waited = 0; Running(pid) && waited < kStopWaitMs; waited += kPollMs) win::Sleep(kPollMs);
    if (Running(pid)) ::kill(pid, SIGKILL);
    std::printf("restart: ended program %d (%s)\n", static_cast<int>(pid), exe.c_str());
  }
}

const Command* FindCommand(const char* name) {
  for (const Command& c : Commands())
    if (std::string(c.name) == name) return &c;
  return nullptr;
}

int RunRestart(const std::vector<std::string>& args) {
  if (!args.empty()) return Error(kUsage, "usage: station restart");
  if (!LoadStationOrComplain()) return kUsage;
  win::SetThreadAccount("SYSTEM");
  const bool stopped = win::Station()->family == win::Family::NT ? StopServicesNt() : StopServiceProcesses95();
  EndStationPrograms();
  win::RevertThreadAccount();
  std::fflush(stdout);
  // The system comes up again by exactly what a boot does.
  const Command* boot = FindCommand("boot");
  const int booted = boot ? boot->run({}) : kFailed;
  std::printf("restart: done\n");
  return stopped && booted == kOk ? kOk : kFailed;
}

StationCommand g_restart({"restart", "",
                          "a simulated system restart: stops every service (95: the service processes), then boots",
                          RunRestart});

}  // namespace

}  // namespace station
