// Private to the POSIX family: the built-in module ADVAPI32.DLL and its security-authority exports.
#pragma once

#include <string>

#include "platform/module.h"

namespace win::detail {

// The handle of the built-in ADVAPI32 module (never null), and whether name names it
// ("ADVAPI32" or "ADVAPI32.DLL", no case).
HMODULE AdvapiModule();
bool IsAdvapiName(const std::string& name);
// An export of ADVAPI32, or null with ERROR_PROC_NOT_FOUND.
FARPROC AdvapiProcAddress(const std::string& name);

}  // namespace win::detail
