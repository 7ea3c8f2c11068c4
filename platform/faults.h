// Test-only fault table: the POSIX layer consults it first, so a full disk, a sharing violation
// or a failed rename can be tested without luck. Empty (and costing one atomic load) in production.
#pragma once

#include <string>

#include "platform/error.h"

namespace win::faults {

// The next `count` calls of operation (for example "CreateFile", "MoveFile", "WriteFile") on a
// DOS path matching pattern (wildcards, no case) fail with code.
void FailNext(const std::string& operation, const std::string& pattern, DWORD code, int count = 1);

// The next call of operation on a DOS path matching pattern ends the process with SIGKILL there,
// as a crash at that point would: for the tests that a kill leaves no broken file.
void KillAtNext(const std::string& operation, const std::string& pattern);

// Removes every armed fault.
void Clear();

// For the platform layer: true, with the last error set, when an armed fault fires for this call.
bool Fires(const char* operation, const std::string& dosPath);

}  // namespace win::faults
