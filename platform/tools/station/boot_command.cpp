// `station boot`: what a system start does: first the replacements left for it (the registry's
// pending moves, then WININIT.INI [rename]), then on NT the automatic services start, on the 95
// family the programs of the RunServices key.
#include <cstdio>

#include "platform/filesys.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/station.h"
#include "platform/sysinfo.h"
#include "platform/tools/station/command.h"

namespace station {

namespace {

// Starts every service whose start type is automatic; false when one could not start.
bool StartAutomaticServices(int* tried) {
  win::ServiceHandle manager(win::OpenSCManagerA("", "", win::SC_MANAGER_ALL_ACCESS));
  if (!manager) return Error(kFailed, "the service manager cannot be opened: " +
                                          win::DescribeError(win::GetLastError())) == kOk;
  bool all = true;
  for (const win::ServiceConfig& s : win::ListServices()) {
    if (s.startType != win::SERVICE_AUTO_START) continue;
    ++*tried;
    win::ServiceHandle service(win::OpenServiceA(manager.get(), s.name, win::SERVICE_START));
    if (service && win::StartServiceA(service.get(), {})) {
      std::printf("boot: started service %s\n", s.name.c_str());
    } else {
      all = false;
      Error(kFailed, "service " + s.name + " did not start: " + win::DescribeError(win::GetLastError()));
    }
  }
  return all;
}

// Starts the program of every RunServices value; false when one could not start.
bool StartRunServices(int* tried) {
  win::RegKey key;
  if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices", 0,
                        win::KEY_READ, key.put()) != win::ERROR_SUCCESS)
    return true;
  bool all = true;
  std::string name, data;
  win::DWORD type = 0;
  for (win::DWORD i = 0; win::RegEnumValue(key.get(), i, &name, &type, &data) == win::ERROR_SUCCESS; ++i) {
    std::string command;
    if (win::RegQueryString(key.get(), name, &command) != win::ERROR_SUCCESS) continue;
    ++*tried;
    win::UINT rc = win::WinExec(command, win::SW_HIDE);
    if (rc > 31) {
      std::printf("boot: started %s (%s)\n", name.c_str(), command.c_str());
    } else {
      all = false;
      Error(kFailed, "RunServices " + name + ": " + command + " did not start: " + win::DescribeError(rc));
    }
  }
  return all;
}

// Carries out the pending moves; false when one could not be done (it stays for the next start).
bool CarryOutMoves() {
  bool all = true;
  for (const win::PendingMove& move : win::CarryOutPendingMoves()) {
    const char* origin = move.fromWininit ? "WININIT.INI" : "pending move";
    if (move.done && move.to.empty()) {
      std::printf("boot: %s: deleted %s\n", origin, move.from.c_str());
    } else if (move.done) {
      std::printf("boot: %s: moved %s to %s\n", origin, move.from.c_str(), move.to.c_str());
    } else {
      all = false;
      Error(kFailed, std::string(origin) + ": " + (move.to.empty() ? "deleting " + move.from
                                                                   : "moving " + move.from + " to " + move.to) +
                         " failed, kept for the next start: " + win::DescribeError(move.error));
    }
  }
  return all;
}

int RunBoot(const std::vector<std::string>& args) {
  if (!args.empty()) return Error(kUsage, "usage: station boot");
  if (!LoadStationOrComplain()) return kUsage;
  // The system starts its services, not the user who asked.
  win::SetThreadAccount("SYSTEM");
  const bool moved = CarryOutMoves();
  int tried = 0;
  const bool ok = win::Station()->family == win::Family::NT ? StartAutomaticServices(&tried) : StartRunServices(&tried);
  win::RevertThreadAccount();
  if (ok && tried == 0) std::printf("boot: nothing to start\n");
  return ok && moved ? kOk : kFailed;
}

StationCommand g_boot({"boot", "", "what a system start does: pending moves and WININIT.INI [rename], then the automatic services (NT), RunServices (95)",
                       RunBoot});

}  // namespace

}  // namespace station
