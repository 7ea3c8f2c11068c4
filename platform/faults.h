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

// As KillAtNext, at the nth matching call (1: the next); the calls before it go on as usual.
void KillAt(const std::string& operation, const std::string& pattern, int nth);

// The faults a whole-process test asks of a program: the text of DESKWARD_FAULTS, entries
// separated by "|" (no DOS path holds one), each "kill OPERATION NTH PATTERN" (the pattern is the
// rest of the entry and may hold blanks). Arms them all when every entry is well formed;
// otherwise none, and false with *err naming the first that is not.
bool ArmFromText(const std::string& text, std::string* err);

// Arms DESKWARD_FAULTS in a station whose station.ini allows it ([Station] TestFaults=yes, which
// only the station's owner writes); otherwise the variable is passed over. Called once by every
// station program at its start (win::RequireStation); a bad entry is reported on standard error.
void ArmFromStationEnvironment();

// Removes every armed fault.
void Clear();

// For the platform layer: true, with the last error set, when an armed fault fires for this call.
bool Fires(const char* operation, const std::string& dosPath);

}  // namespace win::faults
