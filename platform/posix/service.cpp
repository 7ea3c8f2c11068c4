// The service manager's client side: handles, the service database in the registry, start, control
// and status over the services' channels.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/eventlog.h"
#include "platform/faults.h"
#include "platform/path.h"
#include "platform/posix/posix.h"
#include "platform/posix/process_spawn.h"
#include "platform/posix/service_channel.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/station.h"
#include "platform/sysinfo.h"

namespace win {

namespace {

// Creates, opens, starts, controls, queries and deletes services on behalf of client programs. A
// caller first gets a manager handle and from it a service handle; the start, control, query and
// delete calls check that handle's kind and rights before they act. Configuration comes from the
// registry at the time of the call, live status from the service process itself over its channel.
// When no process listens there, the status is rebuilt from the registry and the .end file.
// Launching an instance and recording a dead one happen under the service's channel lock, while
// the table of open handles has a mutex of its own.
const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
constexpr int kStartTimeoutMs = 30000;
constexpr int kControlTimeoutMs = 30000;
constexpr int kEndingPollMs = 20;
constexpr DWORD kEventServiceTerminated = 7034;
const char kManagerEventSource[] = "Service Control Manager";
constexpr size_t kMaxOutputName = 200;  // so that the file name stays within the host's limit

// Rights anyone may hold; the rest need an administrator.
constexpr DWORD kManagerUserRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
// OpenServiceA grants these to any account. One bit outside the set, such as SERVICE_START or
// SERVICE_STOP, makes the whole request need an administrator.
constexpr DWORD kServiceUserRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                                     SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL | SERVICE_READ_CONTROL;

// What an SC_HANDLE points to. The access mask is fixed when the handle is opened, so later calls
// test only the mask and do not look at the account again.
struct Handle {
  bool manager = false;
  DWORD access = 0;
  std::string name;  // the service's key name as stored
};

// Guards the set below, which holds exactly the handles that are open: NewHandle inserts and
// CloseServiceHandle erases.
std::mutex g_handlesLock;
std::set<Handle*> g_handles;

SC_HANDLE NewHandle(bool manager, DWORD access, const std::string& name) {
  auto* h = new Handle{manager, access, name};
  std::lock_guard<std::mutex> lock(g_handlesLock);
  g_handles.insert(h);
  return reinterpret_cast<SC_HANDLE>(h);
}

// The open handle of the kind asked for, else null with ERROR_INVALID_HANDLE.
Handle* Lookup(SC_HANDLE handle, bool manager) {
  auto* h = reinterpret_cast<Handle*>(handle);
  std::lock_guard<std::mutex> lock(g_handlesLock);
  if (!g_handles.count(h) || h->manager != manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return h;
}

// Every bit in rights must be present: a handle opened with SERVICE_STOP alone fails a test for
// SERVICE_STOP | SERVICE_START.
bool HasRights(const Handle* h, DWORD rights) {
  if ((h->access & rights) == rights) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

// Turns a registry return code into the last error. A success code passed here becomes
// ERROR_GEN_FAILURE, so a failed call never leaves "no error" behind.
bool FailRegistry(LONG rc) {
  SetLastError(rc == ERROR_SUCCESS ? ERROR_GEN_FAILURE : static_cast<DWORD>(rc));
  return false;
}

bool IsNt() {
  const StationConfig* st = Station();
  return st && st->family == Family::NT;
}

// A key under Services is a service when it has an ImagePath (EventLog and the like are not).
bool OpenServiceKey(const std::string& name, REGSAM sam, RegKey* key, std::string* storedName) {
  // A backslash would make the registry open a nested key, so "Foo\Parameters" could pass for a
  // service of its own.
  if (name.empty() || name.find('\\') != std::string::npos) return false;
  RegKey services;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, services.put()) != ERROR_SUCCESS) return false;
  if (RegOpenKeyEx(services.get(), name, 0, sam, key->put()) != ERROR_SUCCESS) return false;
  std::string image;
  if (RegQueryString(key->get(), "ImagePath", &image) != ERROR_SUCCESS) return false;
  // The registry matches names without regard to case, so the caller's spelling may differ from
  // the key's. Asked for "spooler" where the key is "Spooler", the enumeration yields "Spooler";
  // the caller's own spelling stays if no child matches.
  if (storedName) {
    *storedName = name;
    std::string child;
    for (DWORD i = 0; RegEnumKeyEx(services.get(), i, &child) == ERROR_SUCCESS; ++i)
      if (EqualNoCase(child, name)) *storedName = child;
  }
  return true;
}

// Deletes the subkeys depth first, then the key itself. The first failure stops it, and what was
// deleted up to then stays deleted.
LONG DeleteKeyTree(HKEY parent, const std::string& name) {
  {
    // The inner block closes this key before RegDeleteKey is called on it by name.
    RegKey key;
    LONG rc = RegOpenKeyEx(parent, name, 0, KEY_ALL_ACCESS, key.put());
    if (rc != ERROR_SUCCESS) return rc;
    std::string child;
    // The index stays 0 because each pass removes the first child and the rest move down; counting
    // up would skip every second one. The loop ends since a pass either deletes a child or
    // returns.
    while (RegEnumKeyEx(key.get(), 0, &child) == ERROR_SUCCESS) {
      rc = DeleteKeyTree(key.get(), child);
      if (rc != ERROR_SUCCESS) return rc;
    }
  }
  return RegDeleteKey(parent, name);
}

// An empty name means the local machine. Two leading backslashes are dropped before the
// comparison, so "\\PC1" and "pc1" both match a computer named PC1.
bool IsThisComputer(const std::string& machine) {
  if (machine.empty()) return true;
  std::string name = machine.rfind("\\\\", 0) == 0 ? machine.substr(2) : machine;
  std::string self;
  return GetComputerName(&self) && EqualNoCase(name, self);
}

// A service without a running instance: its type from the database, and the exit code 1067
// when its last instance ended without stopping.
SERVICE_STATUS StoppedStatus(const std::string& name) {
  SERVICE_STATUS s;
  RegKey key;
  DWORD type = 0;
  if (OpenServiceKey(name, KEY_READ, &key, nullptr) && RegQueryDword(key.get(), "Type", &type) == ERROR_SUCCESS)
    s.dwServiceType = type;
  // The .end file exists only after an instance was found dead; LaunchInstance removes it, so an
  // old exit code does not outlive the next start. Without the file the exit code keeps its
  // default.
  std::ifstream end(detail::ServiceFile(name, ".end"));
  DWORD code = 0;
  if (end >> code) s.dwWin32ExitCode = code;
  return s;
}

// With the channel lock held: an instance whose process is gone but whose dispatcher never closed
// the channel was killed or crashed. Its end is recorded (exit code 1067 and an event, as the
// Windows manager reports a service that terminated unexpectedly) by the first caller to see it.
void NoteEndedInstance(const std::string& name) {
  detail::InstanceRecord record;
  // No readable record means there is nothing to report. A record whose process still runs belongs
  // to a live instance, whose files must stay.
  if (!detail::ReadInstanceRecord(name, &record) || detail::InstanceRuns(record)) return;
  // The .end file is written before the .pid file goes. If the write fails, the .pid file remains
  // and a later caller can try again; once it is gone, further callers return early, which keeps
  // the event to one per ended instance.
  if (!detail::WriteRecordFile(detail::ServiceFile(name, ".end"), std::to_string(ERROR_PROCESS_ABORTED) + "\n"))
    return;
  ::unlink(detail::ChannelPath(name).c_str());
  ::unlink(detail::ServiceFile(name, ".pid").c_str());
  if (HEVENTSOURCE source = RegisterEventSourceA("", kManagerEventSource)) {
    ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, kEventServiceTerminated, "", {name});
    DeregisterEventSource(source);
  }
}

// One request to a running service; false with ERROR_SERVICE_NOT_ACTIVE when none runs.
bool AskService(const std::string& name, const detail::ChannelRequest& request, detail::ChannelReply* reply,
                int timeoutMs) {
  int fd = detail::ConnectChannel(name);
  if (fd < 0) {
    // Only a missing listener means that the instance may have died. Other errors, such as a
    // socket that could not be created, say nothing about the service and go back to the caller as
    // they are.
    if (GetLastError() != ERROR_SERVICE_NOT_ACTIVE) return false;
    {
      // The connection was tried without the lock, so another caller may have started or recorded
      // an instance since. NoteEndedInstance therefore reads the record afresh under the lock.
      detail::ChannelLock lock(name);
      NoteEndedInstance(name);
    }
    // Set last, because recording the end may itself have changed the last error.
    return detail::Fail(ERROR_SERVICE_NOT_ACTIVE);
  }
  bool ok = detail::ExchangeChannel(fd, request, reply, timeoutMs);
  ::close(fd);
  return ok;
}

// An instance on its way out (stop pending or stopped, or no longer answering) is not "already
// running": a start waits for it to go.
bool IsEnding(const detail::ChannelReply* reply) {
  return !reply || reply->status.dwCurrentState == SERVICE_STOP_PENDING ||
         reply->status.dwCurrentState == SERVICE_STOPPED;
}

// With the channel lock held and no instance running: the new instance's channel with its start
// request already queued (so the start completes even when the caller dies now), then its process.
// The connected socket on which the answer comes, or -1 with the last error.
int LaunchInstance(const std::string& name, detail::ProgramStart program, const std::string& arguments, pid_t* pid) {
  // Must come before the .end file is removed: it may write that file for the previous instance,
  // and it needs the old .pid file to recognise the crash.
  NoteEndedInstance(name);
  ::unlink(detail::ServiceFile(name, ".end").c_str());
  program.channelFd = detail::ListenChannel(name);
  if (program.channelFd < 0) return -1;
  detail::ChannelRequest request;
  request.op = detail::ChannelOp::Start;
  request.arguments = arguments;
  // The connection succeeds although nobody has accepted it yet, because the socket is already
  // listening and the kernel queues both the connection and the request for the new process.
  int client = detail::ConnectChannel(name);
  bool started = client >= 0 && detail::SendChannelRequest(client, request) && detail::StartProgram(program, pid);
  // Saved here because the close and unlink calls below could overwrite the error that explains
  // the failure.
  DWORD err = GetLastError();
  ::close(program.channelFd);
  if (started) return client;
  if (client >= 0) ::close(client);
  ::unlink(detail::ChannelPath(name).c_str());
  return detail::Fail(err), -1;
}

// Each argument gets its own terminator, so empty ones survive: {"a", "", "b"} becomes the five
// bytes a, NUL, NUL, b, NUL.
std::string JoinArguments(const std::vector<std::string>& arguments) {
  std::string out;
  for (const std::string& a : arguments) out += a + '\0';
  return out;
}

}  // namespace

// The name is cut first and then cleaned, so "a/b" gives scm/a_b.out. CreateServiceA accepts names
// of up to 256 characters, hence the cut at 200.
std::string ServiceOutputPath(const std::string& serviceName) {
  std::string file = serviceName.substr(0, kMaxOutputName);
  std::replace(file.begin(), file.end(), '/', '_');  // a key made by hand may hold one
  return StationPath("scm/" + file + ".out");
}

bool IsStationAdministrator(const std::string& account) {
  // A process the manager started runs as LocalSystem.
  if (detail::StartedByStation() && std::getenv(detail::kServiceVar)) return true;
  if (EqualNoCase(account, "SYSTEM") || EqualNoCase(account, "LocalSystem")) return true;
  const StationConfig* st = Station();
  if (!st) return false;
  // The default pair applies only when the station sets no list. A list that is set but empty
  // stays empty and leaves no ordinary account as administrator.
  std::vector<std::string> admins = st->administrators.value_or(std::vector<std::string>{st->userName, "Administrator"});
  return std::any_of(admins.begin(), admins.end(), [&](const std::string& a) { return EqualNoCase(a, account); });
}

SC_HANDLE OpenSCManagerA(const std::string& machine, const std::string& database, DWORD access) {
  // Tells two cases apart: a station that is not of the NT family has no service manager, while
  // without a station nothing can be decided yet.
  if (!IsNt()) return SetLastError(Station() ? DWORD{ERROR_CALL_NOT_IMPLEMENTED} : DWORD{ERROR_NOT_READY}), nullptr;
  if (faults::Fires("OpenSCManager", machine)) return nullptr;
  if (!IsThisComputer(machine)) return SetLastError(RPC_S_SERVER_UNAVAILABLE), nullptr;
  if (!database.empty() && !EqualNoCase(database, "ServicesActive")) return SetLastError(ERROR_INVALID_NAME), nullptr;
  std::string account;
  GetUserName(&account);
  // Any requested bit beyond the user rights needs an administrator. Asking for connect and
  // enumerate passes for everyone; adding SC_MANAGER_CREATE_SERVICE does not.
  if ((access & ~kManagerUserRights) != 0 && !IsStationAdministrator(account))
    return SetLastError(ERROR_ACCESS_DENIED), nullptr;
  // Full access is stored as all bits set, so every later HasRights test passes. Connect is added
  // to any other mask, whether or not it was asked for.
  return NewHandle(true, access == SC_MANAGER_ALL_ACCESS ? ~0u : access | SC_MANAGER_CONNECT, "");
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, const std::string& serviceName, const std::string& displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                         const std::string& binaryPathName, const std::string& loadOrderGroup, DWORD* tagId,
                         const std::string& dependencies, const std::string& serviceStartName,
                         const std::string&) {
  // No account check is needed here: SC_MANAGER_CREATE_SERVICE lies outside the user rights, so
  // only an administrator can hold a manager handle that carries it.
  Handle* m = Lookup(manager, true);
  if (!m || !HasRights(m, SC_MANAGER_CREATE_SERVICE)) return nullptr;
  if (faults::Fires("CreateService", serviceName)) return nullptr;
  if (serviceName.empty() || serviceName.size() > 256 || serviceName.find_first_of("\\/") != std::string::npos)
    return SetLastError(ERROR_INVALID_NAME), nullptr;
  // The interactive flag is masked out for the check only. A type of 0x110 is tested as 0x10, own
  // process, and stored in the registry as 0x110.
  DWORD baseType = serviceType & ~SERVICE_INTERACTIVE_PROCESS;
  if (binaryPathName.empty() || (baseType != SERVICE_WIN32_OWN_PROCESS && baseType != SERVICE_WIN32_SHARE_PROCESS) ||
      startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED || errorControl > SERVICE_ERROR_CRITICAL)
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  RegKey existing;
  if (OpenServiceKey(serviceName, KEY_READ, &existing, nullptr)) return SetLastError(ERROR_SERVICE_EXISTS), nullptr;
  // Without a display name the service name is shown. That text must differ, ignoring case, from
  // the display name and key name of every listed service, so a name shown to users points to one
  // service.
  const std::string shown = displayName.empty() ? serviceName : displayName;
  for (const ServiceConfig& other : ListServices()) {
    if (EqualNoCase(other.displayName, shown) || EqualNoCase(other.name, shown))
      return SetLastError(ERROR_DUPLICATE_SERVICE_NAME), nullptr;
  }
  RegKey key;
  LONG rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(kServicesKey) + "\\" + serviceName, 0, "",
                           REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
  // Each step runs only if those before it succeeded, so rc ends up holding the first error.
  if (rc == ERROR_SUCCESS) rc = RegSetDword(key.get(), "Type", serviceType);
  if (rc == ERROR_SUCCESS) rc = RegSetDword(key.get(), "Start", startType);
  if (rc == ERROR_SUCCESS) rc = RegSetDword(key.get(), "ErrorControl", errorControl);
  if (rc == ERROR_SUCCESS) rc = RegSetString(key.get(), "ImagePath", binaryPathName, REG_EXPAND_SZ);
  if (rc == ERROR_SUCCESS) rc = RegSetString(key.get(), "DisplayName", shown);
  if (rc == ERROR_SUCCESS)
    rc = RegSetString(key.get(), "ObjectName", serviceStartName.empty() ? "LocalSystem" : serviceStartName);
  if (rc == ERROR_SUCCESS && !loadOrderGroup.empty()) rc = RegSetString(key.get(), "Group", loadOrderGroup);
  if (rc == ERROR_SUCCESS && !dependencies.empty()) {
    // The list form: names each ended by '\0', the whole ended by another.
    std::vector<std::string> names;
    // For "A\0B\0\0" the passes find A at 0 and B at 2, then an empty piece at 4 that is skipped.
    // If the last terminator is missing, the end of the string closes the last name.
    for (size_t start = 0; start < dependencies.size();) {
      size_t end = dependencies.find('\0', start);
      if (end == std::string::npos) end = dependencies.size();
      if (end > start) names.push_back(dependencies.substr(start, end - start));
      start = end + 1;
    }
    rc = RegSetMultiString(key.get(), "DependOnService", names);
  }
  if (rc != ERROR_SUCCESS) return FailRegistry(rc), nullptr;
  if (tagId) *tagId = 0;
  return NewHandle(false, desiredAccess == SERVICE_ALL_ACCESS ? ~0u : desiredAccess, serviceName);
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, const std::string& serviceName, DWORD desiredAccess) {
  if (!Lookup(manager, true)) return nullptr;
  if (faults::Fires("OpenService", serviceName)) return nullptr;
  RegKey key;
  std::string stored;
  if (!OpenServiceKey(serviceName, KEY_READ, &key, &stored)) return SetLastError(ERROR_SERVICE_DOES_NOT_EXIST), nullptr;
  std::string account;
  GetUserName(&account);
  if ((desiredAccess & ~kServiceUserRights) != 0 && !IsStationAdministrator(account))
    return SetLastError(ERROR_ACCESS_DENIED), nullptr;
  // The handle keeps the name as stored in the registry, not as the caller spelled it.
  return NewHandle(false, desiredAccess == SERVICE_ALL_ACCESS ? ~0u : desiredAccess, stored);
}

bool StartServiceA(SC_HANDLE service, const std::vector<std::string>& arguments) {
  Handle* h = Lookup(service, false);
  if (!h || !HasRights(h, SERVICE_START)) return false;
  if (faults::Fires("StartService", h->name)) return false;
  RegKey key;
  // The handle was opened while the key existed, so a key that has gone since means that the
  // service was deleted in the meantime.
  if (!OpenServiceKey(h->name, KEY_READ, &key, nullptr)) return detail::Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  DWORD start = SERVICE_DEMAND_START;
  RegQueryDword(key.get(), "Start", &start);
  if (start == SERVICE_DISABLED) return detail::Fail(ERROR_SERVICE_DISABLED);
  std::string image;
  RegQueryString(key.get(), "ImagePath", &image);
  detail::ProgramStart program;
  std::string ignored;
  // ImagePath is stored as REG_EXPAND_SZ, so variables in it must be expanded before the program
  // can be located.
  program.commandLine = ExpandEnvironmentStrings(image);
  UINT found = detail::ResolveProgram(program.commandLine, &program.dosPath, &program.hostPath, &ignored);
  if (found != 0) return detail::Fail(found);
  program.serviceName = h->name;
  program.outputPath = ServiceOutputPath(h->name);
  pid_t pid = 0;
  int answer = -1;
  const DWORD waitStart = GetTickCount();
  // Each pass either launches the instance, or finds a listener and asks for its state. A healthy
  // one ends the loop with ERROR_SERVICE_ALREADY_RUNNING; an ending one is polled until it is gone
  // or kStartTimeoutMs has passed.
  for (;;) {
    int probe = -1;
    {
      // Probe and launch share one hold of the lock. Otherwise two callers could both find no
      // listener and both start a process.
      detail::ChannelLock lock(h->name);
      probe = detail::ConnectChannel(h->name);
      if (probe < 0) {
        answer = LaunchInstance(h->name, program, JoinArguments(arguments), &pid);
        if (answer < 0) return false;
        break;
      }
    }
    // Asked outside the lock: an ending dispatcher takes it to close its channel.
    detail::ChannelRequest query;
    detail::ChannelReply reply;
    bool answered = detail::ExchangeChannel(probe, query, &reply, kControlTimeoutMs);
    ::close(probe);
    // The unsigned subtraction stays right when the tick counter wraps: a start at 0xFFFFFFF0 and
    // a reading of 0x10 give 32 ms.
    if (!IsEnding(answered ? &reply : nullptr) || GetTickCount() - waitStart >= static_cast<DWORD>(kStartTimeoutMs))
      return detail::Fail(ERROR_SERVICE_ALREADY_RUNNING);
    Sleep(kEndingPollMs);
  }
  detail::ChannelReply reply;
  // Waits for the reply to the start request that LaunchInstance queued. The lock is free by now,
  // so other callers are not held up by a slow start.
  bool answered = detail::ReadChannelReply(answer, &reply, kStartTimeoutMs);
  ::close(answer);
  if (!answered) {
    // Not a service, or it ended before it connected: nothing may be left running.
    ::kill(pid, SIGKILL);
    detail::ChannelLock lock(h->name);
    ::unlink(detail::ChannelPath(h->name).c_str());
    ::unlink(detail::ServiceFile(h->name, ".pid").c_str());
    return detail::Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
  }
  // The process did answer, but with an error of its own; that is passed on and the process is not
  // killed.
  if (reply.error != 0) return detail::Fail(reply.error);
  SetLastError(ERROR_SUCCESS);
  return true;
}

// Maps the control code to the right it needs, sends it to the instance and passes back the status
// that comes with the reply.
bool ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  Handle* h = Lookup(service, false);
  if (!h) return false;
  DWORD right = 0;
  switch (control) {
    case SERVICE_CONTROL_STOP: right = SERVICE_STOP; break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: right = SERVICE_PAUSE_CONTINUE; break;
    case SERVICE_CONTROL_INTERROGATE: right = SERVICE_INTERROGATE; break;
    default:
      // Codes 128 to 255 are the user-defined range. Code 200 needs SERVICE_USER_DEFINED_CONTROL,
      // while 6 is refused before the handle's rights are tested.
      if (control < 128 || control > 255) return detail::Fail(ERROR_INVALID_PARAMETER);
      right = SERVICE_USER_DEFINED_CONTROL;
  }
  if (!HasRights(h, right)) return false;
  if (faults::Fires("ControlService", h->name)) return false;
  detail::ChannelRequest request;
  request.op = detail::ChannelOp::Control;
  request.control = control;
  detail::ChannelReply reply;
  if (!AskService(h->name, request, &reply, kControlTimeoutMs)) {
    // The call still fails, but the caller gets the stopped status along with
    // ERROR_SERVICE_NOT_ACTIVE.
    if (GetLastError() == ERROR_SERVICE_NOT_ACTIVE && status) *status = StoppedStatus(h->name);
    return false;
  }
  // Filled in before the error is tested, so a refused control also shows the state the service
  // was in.
  if (status) *status = reply.status;
  if (reply.error != 0) return detail::Fail(reply.error);
  SetLastError(ERROR_SUCCESS);
  return true;
}

// Unlike ControlService, this succeeds for a service that is not running: stopped is a valid
// answer. Other channel errors, such as a timeout, fail and leave *status untouched.
bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  Handle* h = Lookup(service, false);
  if (!h || !HasRights(h, SERVICE_QUERY_STATUS)) return false;
  if (!status) return detail::Fail(ERROR_INVALID_PARAMETER);
  detail::ChannelRequest request;
  request.op = detail::ChannelOp::Query;
  detail::ChannelReply reply;
  if (AskService(h->name, request, &reply, kControlTimeoutMs)) {
    *status = reply.status;
  } else if (GetLastError() == ERROR_SERVICE_NOT_ACTIVE) {
    *status = StoppedStatus(h->name);
  } else {
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

// Removes only the registry tree. A running instance gets no request, and handles that are still
// open then fail in StartServiceA with ERROR_SERVICE_MARKED_FOR_DELETE.
bool DeleteService(SC_HANDLE service) {
  Handle* h = Lookup(service, false);
  if (!h || !HasRights(h, SERVICE_DELETE)) return false;
  if (faults::Fires("DeleteService", h->name)) return false;
  RegKey key;
  if (!OpenServiceKey(h->name, KEY_READ, &key, nullptr)) return detail::Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  // The key was opened only to prove that the service exists; it is closed before its tree is
  // deleted.
  key.reset();
  RegKey services;
  LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_ALL_ACCESS, services.put());
  if (rc == ERROR_SUCCESS) rc = DeleteKeyTree(services.get(), h->name);
  if (rc != ERROR_SUCCESS) return FailRegistry(rc);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool CloseServiceHandle(SC_HANDLE handle) {
  auto* h = reinterpret_cast<Handle*>(handle);
  {
    std::lock_guard<std::mutex> lock(g_handlesLock);
    // Erasing doubles as the validity test, so closing a handle a second time fails here and does
    // not reach the delete.
    if (!g_handles.erase(h)) return detail::Fail(ERROR_INVALID_HANDLE);
  }
  delete h;
  return true;
}

// Lists the keys under Services that have an ImagePath, by the same rule as OpenServiceKey. A key
// that cannot be opened is passed over, and outside the NT family the list is empty.
std::vector<ServiceConfig> ListServices() {
  std::vector<ServiceConfig> out;
  if (!IsNt()) return out;
  RegKey services;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, services.put()) != ERROR_SUCCESS) return out;
  std::string name;
  for (DWORD i = 0; RegEnumKeyEx(services.get(), i, &name) == ERROR_SUCCESS; ++i) {
    RegKey key;
    if (RegOpenKeyEx(services.get(), name, 0, KEY_READ, key.put()) != ERROR_SUCCESS) continue;
    ServiceConfig c;
    c.name = name;
    if (RegQueryString(key.get(), "ImagePath", &c.imagePath) != ERROR_SUCCESS) continue;
    RegQueryString(key.get(), "DisplayName", &c.displayName);
    RegQueryDword(key.get(), "Type", &c.type);
    RegQueryDword(key.get(), "Start", &c.startType);
    out.push_back(c);
  }
  return out;
}

// True means that the service could be opened for stopping and the control was tried. The outcome
// of ControlService is not part of the result, and nothing here waits for the service to stop.
bool SendServiceStop(const std::string& serviceName) {
  ServiceHandle manager(OpenSCManagerA("", "", SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  ServiceHandle service(OpenServiceA(manager.get(), serviceName, SERVICE_STOP));
  if (!service) return false;
  SERVICE_STATUS status;
  ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  return true;
}

}  // namespace win
