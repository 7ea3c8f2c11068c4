// Private to the POSIX family: the built-in modules (KERNEL32's table) beside the loaded ones.
#pragma once

#include <string>

#include "platform/module.h"

namespace win::detail {

bool IsBuiltinModule(HMODULE module);

// The entry of a built-in module, or null with ERROR_PROC_NOT_FOUND.
FARPROC BuiltinProcAddress(HMODULE module, const std::string& name);

}  // namespace win::detail
