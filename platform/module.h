// Modules and entry points looked up at run time: the built-in function table of KERNEL32.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace win {

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using FARPROC = void (*)();

// "KERNEL32" or "KERNEL32.DLL" (no case) gives the built-in KERNEL32 module; null name gives the
// program itself. Others: null with ERROR_MOD_NOT_FOUND (126).
HMODULE GetModuleHandle(const char* moduleName);

// An entry point of a built-in module; null with ERROR_PROC_NOT_FOUND (127) when the module has no
// such entry on this station's family. KERNEL32 has "RegisterServiceProcess" on the 95 family only.
FARPROC GetProcAddress(HMODULE module, const std::string& procName);

// The type of KERNEL32's RegisterServiceProcess (95 family).
using RegisterServiceProcessProc = DWORD (*)(DWORD processId, DWORD type);
enum : DWORD { RSP_UNREGISTER_SERVICE = 0, RSP_SIMPLE_SERVICE = 1 };

// A process registered with RegisterServiceProcess that is still running.
struct ServiceProcess95 {
  DWORD processId = 0;
  std::string program;  // its DOS program path
};
std::vector<ServiceProcess95> ListServiceProcesses95();

}  // namespace win
