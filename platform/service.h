// The service control manager of the station: the service database, starting services as processes
// of the station, their control channels, and the service side (dispatcher, handler, status).
//
// There is no central daemon. The database is the registry key HKLM\SYSTEM\CurrentControlSet\Services.
// StartService starts the service's program with a control channel, a Unix socket in the station's
// scm/ folder that the service process listens on once it calls StartServiceCtrlDispatcher;
// ControlService and QueryServiceStatus reach it there from any process. A service whose process has
// ended reads as stopped. The 95 family has no service manager (see module.h for its service
// processes). Details and decisions: docs/services.md.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace win {

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// Errors of the service calls besides those of error.h.
enum : DWORD {
  ERROR_INVALID_DATA = 13,
  ERROR_CALL_NOT_IMPLEMENTED = 120,
  ERROR_INVALID_SERVICE_CONTROL = 1052,
  ERROR_SERVICE_DISABLED = 1058,
  ERROR_PROCESS_ABORTED = 1067,
  ERROR_INVALID_SERVICE_ACCOUNT = 1057,
  ERROR_DUPLICATE_SERVICE_NAME = 1078,
  RPC_S_SERVER_UNAVAILABLE = 1722,
};

enum : DWORD { SERVICE_WIN32_OWN_PROCESS = 0x10, SERVICE_WIN32_SHARE_PROCESS = 0x20, SERVICE_INTERACTIVE_PROCESS = 0x100 };
enum : DWORD {
  SERVICE_BOOT_START = 0,
  SERVICE_SYSTEM_START = 1,
  SERVICE_AUTO_START = 2,
  SERVICE_DEMAND_START = 3,
  SERVICE_DISABLED = 4,
};
enum : DWORD { SERVICE_ERROR_IGNORE = 0, SERVICE_ERROR_NORMAL = 1, SERVICE_ERROR_SEVERE = 2, SERVICE_ERROR_CRITICAL = 3 };

enum : DWORD {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
  SERVICE_CONTINUE_PENDING = 5,
  SERVICE_PAUSE_PENDING = 6,
  SERVICE_PAUSED = 7,
};

enum : DWORD {
  SERVICE_CONTROL_STOP = 1,
  SERVICE_CONTROL_PAUSE = 2,
  SERVICE_CONTROL_CONTINUE = 3,
  SERVICE_CONTROL_INTERROGATE = 4,
  SERVICE_CONTROL_SHUTDOWN = 5,
};
enum : DWORD { SERVICE_ACCEPT_STOP = 1, SERVICE_ACCEPT_PAUSE_CONTINUE = 2, SERVICE_ACCEPT_SHUTDOWN = 4 };

// Access rights of the manager handle.
enum : DWORD {
  SC_MANAGER_CONNECT = 0x0001,
  SC_MANAGER_CREATE_SERVICE = 0x0002,
  SC_MANAGER_ENUMERATE_SERVICE = 0x0004,
  SC_MANAGER_LOCK = 0x0008,
  SC_MANAGER_QUERY_LOCK_STATUS = 0x0010,
  SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020,
  SC_MANAGER_ALL_ACCESS = 0xF003F,
};
// Access rights of a service handle.
enum : DWORD {
  SERVICE_QUERY_CONFIG = 0x0001,
  SERVICE_CHANGE_CONFIG = 0x0002,
  SERVICE_QUERY_STATUS = 0x0004,
  SERVICE_ENUMERATE_DEPENDENTS = 0x0008,
  SERVICE_START = 0x0010,
  SERVICE_STOP = 0x0020,
  SERVICE_PAUSE_CONTINUE = 0x0040,
  SERVICE_INTERROGATE = 0x0080,
  SERVICE_USER_DEFINED_CONTROL = 0x0100,
  SERVICE_DELETE = 0x10000,  // DELETE
  SERVICE_READ_CONTROL = 0x20000,
  SERVICE_ALL_ACCESS = 0xF01FF,
};

struct SERVICE_STATUS {
  DWORD dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD dwCurrentState = SERVICE_STOPPED;
  DWORD dwControlsAccepted = 0;
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  DWORD dwCheckPoint = 0;
  DWORD dwWaitHint = 0;
};

// Every call below returns false (or null) with the last error set. Common errors:
// ERROR_INVALID_HANDLE (6) for a handle that is not open or of the wrong kind, ERROR_ACCESS_DENIED
// (5) for a right the handle was not opened with, ERROR_CALL_NOT_IMPLEMENTED (120) on the 95 family.

// Opens the manager of this station (machine empty, or this computer's name with or without "\\";
// another one is RPC_S_SERVER_UNAVAILABLE). database must be empty or "ServicesActive". Rights beyond
// connect, enumerate and query-lock-status need an administrator of the station (station.ini
// [Station] Administrators; a service process runs as LocalSystem and is one); others get 5.
SC_HANDLE OpenSCManagerA(const std::string& machine, const std::string& database, DWORD access);

// Adds a service to the database: key Services\<name> with Type, Start, ErrorControl, ImagePath
// (REG_EXPAND_SZ), DisplayName, ObjectName ("LocalSystem" for an empty account), Group and
// DependOnService when given. Errors: ERROR_SERVICE_EXISTS (1073), ERROR_DUPLICATE_SERVICE_NAME
// (1078) when another service has this display name, ERROR_INVALID_NAME (123) for an empty name or
// one with '\' or '/', ERROR_INVALID_PARAMETER (87) for an empty path or an unknown type, start type
// or error control; the handle needs SC_MANAGER_CREATE_SERVICE.
SC_HANDLE CreateServiceA(SC_HANDLE manager, const std::string& serviceName, const std::string& displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                         const std::string& binaryPathName, const std::string& loadOrderGroup, DWORD* tagId,
                         const std::string& dependencies, const std::string& serviceStartName,
                         const std::string& password);

// Opens a service by name (no case). ERROR_SERVICE_DOES_NOT_EXIST (1060). Rights beyond query,
// interrogate, user-defined control and read control need an administrator (else 5).
SC_HANDLE OpenServiceA(SC_HANDLE manager, const std::string& serviceName, DWORD desiredAccess);

// Starts the service's program (ImagePath, found as WinExec finds programs) with its control channel
// and waits until the program has called StartServiceCtrlDispatcherA; ServiceMain gets the service
// name and the arguments. The program has no console: standard input is the null device, standard
// output and error go to ServiceOutputPath (made anew at each start). An instance that is stopping
// is waited for (up to 30 seconds) rather than taken for a running one. Errors:
// ERROR_SERVICE_ALREADY_RUNNING (1056), ERROR_SERVICE_DISABLED (1058), the program start's 2, 3 or
// 11, ERROR_SERVICE_REQUEST_TIMEOUT (1053) when the program ends or has not connected within 30
// seconds (it is then ended).
bool StartServiceA(SC_HANDLE service, const std::vector<std::string>& arguments);

// The host file that takes a service's standard output and error: scm/<name>.out in the station,
// the name as the database holds it (cut at 200 characters).
std::string ServiceOutputPath(const std::string& serviceName);

// Sends a control code: 1 stop, 2 pause, 3 continue, 4 interrogate, 128..255 user-defined (other
// codes are ERROR_INVALID_PARAMETER). The service's handler runs before the call returns; *status
// gets the status then. Errors: ERROR_SERVICE_NOT_ACTIVE (1062), ERROR_SERVICE_CANNOT_ACCEPT_CTRL
// (1061) while it starts, stops or has stopped, ERROR_INVALID_SERVICE_CONTROL (1052) for stop, pause
// or continue that the service does not accept.
bool ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);

// The status last reported by the running service; a service without a running process is stopped,
// with the exit code ERROR_PROCESS_ABORTED (1067) when that process ended without reporting
// SERVICE_STOPPED (killed or crashed; the first caller to see it reports event 7034 of the source
// "Service Control Manager" with the service name).
bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);

// Removes the service's key and everything below it at once; a running service keeps running until
// it stops. Errors: ERROR_SERVICE_MARKED_FOR_DELETE (1072) when it is already gone; needs DELETE.
bool DeleteService(SC_HANDLE service);

bool CloseServiceHandle(SC_HANDLE handle);

// A manager or service handle closed on destruction.
class ServiceHandle {
 public:
  ServiceHandle() = default;
  explicit ServiceHandle(SC_HANDLE handle) : m_handle(handle) {}
  ServiceHandle(ServiceHandle&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (m_handle) CloseServiceHandle(m_handle);
  }
  explicit operator bool() const { return m_handle != nullptr; }
  SC_HANDLE get() const { return m_handle; }

 private:
  SC_HANDLE m_handle = nullptr;
};

// The service side.
using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
struct SERVICE_TABLE_ENTRYA {
  const char* lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

// Connects the process to the manager and runs the first service of the table (ended by an entry with
// null members) on a new thread; control requests are served on the calling thread, which returns
// once the service has reported SERVICE_STOPPED and its ServiceMain has returned. Fails at once with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063) in a process that the manager did not start, with
// ERROR_SERVICE_ALREADY_RUNNING (1056) on a second call, ERROR_INVALID_PARAMETER for an empty table.
bool StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable);

// Registers the control handler of the dispatched service; it runs on the dispatcher's thread.
// Errors: 1063 outside a dispatched process, ERROR_SERVICE_DOES_NOT_EXIST (1060) for another name.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const std::string& serviceName, LPHANDLER_FUNCTION handler);

// Stores the service's status; the channel answers queries and controls with it. ERROR_INVALID_HANDLE
// for another handle, ERROR_INVALID_DATA (13) for a state outside 1..7.
bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

// For the station tool: a service of the database.
struct ServiceConfig {
  std::string name;         // the key name
  std::string displayName;
  std::string imagePath;
  DWORD type = 0;
  DWORD startType = SERVICE_DEMAND_START;
};
// Every service of the database (keys with an ImagePath), sorted by name; empty on the 95 family.
std::vector<ServiceConfig> ListServices();

// Opens the control manager with full access and the service with the stop right, and sends the
// stop control without waiting for the service to stop. False when either cannot be opened.
bool SendServiceStop(const std::string& serviceName);

// A process registered with KERNEL32's RegisterServiceProcess (95 family) that is still running.
struct ServiceProcess95 {
  DWORD processId = 0;
  std::string program;  // its DOS program path
};
std::vector<ServiceProcess95> ListServiceProcesses95();

// Whether an account is an administrator of the station: station.ini [Station] Administrators (a
// comma list; absent: UserName and "Administrator"), the account SYSTEM (LocalSystem), or the process
// runs as LocalSystem (started by the manager).
bool IsStationAdministrator(const std::string& account);

}  // namespace win
