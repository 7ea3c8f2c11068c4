// Modules loaded at run time by name (LoadLibrary), their exports, and the critical-error mode.
#pragma once

#include <string>

#include "platform/error.h"

namespace win {

// An opaque loaded module; null when none.
using HMODULE = void*;
// An export's address; callers cast it to the export's own function type.
using FARPROC = void*;

// Loads a module and returns its handle, or null with the last error: ERROR_MOD_NOT_FOUND (126)
// when no file of that name is found or the file is not a loadable module.
// A name with a drive, a "\" or a "/" is a DOS path of the station. A bare name ("PAKLIB32.DLL")
// is searched, names compared without case, in this order:
//   1. each host directory of the environment variable DESKWARD_MODULE_PATH (':' separated);
//   2. the directory of the running program;
//   3. the station's system directory (C:\WINDOWS\SYSTEM32, or SYSTEM on the 95 family);
//   4. the station's Windows directory.
// Loading a module twice gives the same handle and counts the loads.
HMODULE LoadLibrary(const std::string& name);

// The export called name, or null with ERROR_PROC_NOT_FOUND (127); ERROR_INVALID_HANDLE for a
// null module.
FARPROC GetProcAddress(HMODULE module, const std::string& name);

// Built-in modules: "KERNEL32" or "KERNEL32.DLL" (no case) is the system's own table, whose only
// entry is "RegisterServiceProcess", present on the 95 family alone (GetProcAddress gives
// ERROR_PROC_NOT_FOUND on NT); "ADVAPI32" or "ADVAPI32.DLL" (also through LoadLibrary) exports
// the security authority's five functions (platform/security.h); a null name is the program itself; any other name not loaded by
// LoadLibrary is null with ERROR_MOD_NOT_FOUND (126).
HMODULE GetModuleHandle(const char* moduleName);

// KERNEL32's RegisterServiceProcess (95 family): marks a process (0: this one) as a service process
// of the station, so it outlives the log-off, or unmarks it; 1 on success.
using RegisterServiceProcessProc = DWORD (*)(DWORD processId, DWORD type);
enum : DWORD { RSP_UNREGISTER_SERVICE = 0, RSP_SIMPLE_SERVICE = 1 };

// Drops one load of the module; the module goes when its last load is dropped.
bool FreeLibrary(HMODULE module);

// The host file a loaded module came from (for the trace); empty for an unknown handle.
std::string ModuleHostPath(HMODULE module);

enum : unsigned {
  SEM_FAILCRITICALERRORS = 0x0001,
  SEM_NOGPFAULTERRORBOX = 0x0002,
  SEM_NOOPENFILEERRORBOX = 0x8000,
};

// Sets the process's critical-error mode and returns the previous one. There are no system
// error boxes on this platform; the mode is kept so that callers can save and restore it.
unsigned SetErrorMode(unsigned mode);

}  // namespace win
