// `station service list|start NAME|stop NAME|control NAME CODE`: the services of the station.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/error.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/station.h"
#include "platform/tools/station/command.h"

namespace station {

namespace {

// Lists and controls the station's services. RunService() checks the form of the command and any
// control code before it opens the service manager, then works through that manager, except that a
// list on the 95 family is read from the registry and the process list by List95(). Stop and
// control share Control(), which waits for the result only when the code is the stop code.
// Failures of the service calls go through Fail(), which adds the text of the last error.
constexpr int kStopWaitMs = 30000;

// The state is the index into the names: 4 gives running. States count from 1, so 0 gives ?, as
// does a number above 7.
const char* StateName(win::DWORD state) {
  static const char* const names[] = {"?", "stopped", "start pending", "stop pending", "running",
                                      "continue pending", "pause pending", "paused"};
  return state <= 7 ? names[state] : "?";
}

const char* StartName(win::DWORD start) {
  static const char* const names[] = {"boot", "system", "automatic", "manual", "disabled"};
  return start <= 4 ? names[start] : "?";
}

// Reads the last error when it is called, so call it directly after the call that failed, before
// another one can change the value.
int Fail(const std::string& what) { return Error(kFailed, what + ": " + win::DescribeError(win::GetLastError())); }

// A control code as typed: decimal, or hexadecimal after 0x; false for anything else.
bool ParseControlCode(const std::string& text, win::DWORD* code) {
  // strtoul() would accept a sign and turn -1 into a huge unsigned value, so signs are refused
  // first.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  // Base 10 is named outright, so 010 means ten and not octal eight. 0x80 is read in base 16 and
  // gives 128; a bare 0x is too short for that, stops at the x and is refused below.
  const unsigned long value = std::strtoul(text.c_str(), &end, text.size() > 2 && text[1] == 'x' ? 16 : 10);
  // An unsigned long can be wider than a DWORD, so a value that would be cut by the cast is
  // refused here. The end test refuses trailing text, as in 12a.
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFul) return false;
  *code = static_cast<win::DWORD>(value);
  return true;
}

int List95() {
  int shown = 0;
  win::RegKey key;
  std::string name, data;
  win::DWORD type = 0;
  // A key that cannot be opened counts as having no entries; the service processes are still
  // listed.
  if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices", 0,
                        win::KEY_READ, key.put()) == win::ERROR_SUCCESS) {
    for (win::DWORD i = 0; win::RegEnumValue(key.get(), i, &name, &type, &data) == win::ERROR_SUCCESS; ++i) {
      std::string command;
      win::RegQueryString(key.get(), name, &command);
      std::printf("RunServices  %s  %s\n", name.c_str(), command.c_str());
      ++shown;
    }
  }
  for (const win::ServiceProcess95& p : win::ListServiceProcesses95()) {
    std::printf("service process %u  %s\n", p.processId, p.program.c_str());
    ++shown;
  }
  // The count covers both sources, so this line appears only when neither gave anything.
  if (shown == 0) std::printf("no RunServices entries and no service processes\n");
  return kOk;
}

int ListNt(win::SC_HANDLE manager) {
  const std::vector<win::ServiceConfig> services = win::ListServices();
  if (services.empty()) std::printf("no services are installed\n");
  for (const win::ServiceConfig& s : services) {
    win::SERVICE_STATUS status;
    win::ServiceHandle service(win::OpenServiceA(manager, s.name, win::SERVICE_QUERY_STATUS));
    // A service that cannot be opened or queried still gets its line, with ? as its state; status
    // is read only when the query filled it.
    bool known = service && win::QueryServiceStatus(service.get(), &status);
    std::printf("%-32s %-9s %-14s %s\n", s.name.c_str(), StartName(s.startType),
                known ? StateName(status.dwCurrentState) : "?", s.imagePath.c_str());
  }
  return kOk;
}

// Sends a control; for stop, waits (bounded) until the service has stopped.
int Control(win::SC_HANDLE service, const std::string& name, win::DWORD code) {
  win::SERVICE_STATUS status;
  if (!win::ControlService(service, code, &status)) return Fail(name + ": control " + std::to_string(code) + " failed");
  if (code == win::SERVICE_CONTROL_STOP) {
    // The first test uses the state that ControlService() returned, so a service already stopped
    // costs no wait. Otherwise it is asked every 100 ms, at most 300 times for the 30000 ms limit.
    for (int waited = 0; status.dwCurrentState != win::SERVICE_STOPPED && waited < kStopWaitMs; waited += 100) {
      win::Sleep(100);
      if (!win::QueryServiceStatus(service, &status)) return Fail(name + ": status unknown");
    }
    if (status.dwCurrentState != win::SERVICE_STOPPED) return Error(kFailed, name + " did not stop");
  }
  // For a code other than stop this is the state that came back with the control, not a later one.
  std::printf("%s: %s\n", name.c_str(), StateName(status.dwCurrentState));
  return kOk;
}

int RunService(const std::vector<std::string>& args) {
  if (!LoadStationOrComplain()) return kUsage;
  const bool list = args.size() == 1 && args[0] == "list";
  const bool named = args.size() == 2 && (args[0] == "start" || args[0] == "stop");
  const bool control = args.size() == 3 && args[0] == "control";
  if (!list && !named && !control)
    return Error(kUsage, "usage: station service list | start NAME | stop NAME | control NAME CODE");
  win::DWORD code = 0;
  if (control && !ParseControlCode(args[2], &code))
    return Error(kUsage, "control code '" + args[2] + "' is not a number: give 1 (stop), 4 (interrogate) or a "
                         "code of the service's own from 128 to 255");
  if (list && win::Station()->family == win::Family::Win95) return List95();
  // Listing asks only for the right to connect, so it does not need the full access that the other
  // verbs request.
  win::ServiceHandle manager(
      win::OpenSCManagerA("", "", list ? win::SC_MANAGER_CONNECT : win::SC_MANAGER_ALL_ACCESS));
  if (!manager) return Fail("the service manager cannot be opened");
  if (list) return ListNt(manager.get());
  win::ServiceHandle service(win::OpenServiceA(manager.get(), args[1], win::SERVICE_ALL_ACCESS));
  if (!service) return Fail(args[1] + " cannot be opened");
  if (args[0] == "stop") return Control(service.get(), args[1], win::SERVICE_CONTROL_STOP);
  if (args[0] == "control") return Control(service.get(), args[1], code);
  if (!win::StartServiceA(service.get(), {})) return Fail(args[1] + " did not start");
  // Nothing waits here as Control() does for a stop: the line says that the start was accepted,
  // and the service may still be in start pending.
  std::printf("%s: started\n", args[1].c_str());
  return kOk;
}

StationCommand g_service({"service", "list | start NAME | stop NAME | control NAME CODE",
                          "lists the services with their state, starts one, stops one, or sends it a control code",
                          RunService});

}  // namespace

}  // namespace station
