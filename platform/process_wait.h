// Running a program to its end: an installer started by an editor, whose exit code decides.
#pragma once

#include <string>

#include "platform/process.h"

namespace win {

inline constexpr DWORD WAIT_TIMEOUT_CODE = 258;

// Starts the program of a command line as WinExec finds it and waits for it to end, at most
// timeoutMs (0: no limit); a program still running then is killed with the programs it started
// (it runs in a process group of its own) and 258 is returned. 0 with
// *exitCode (128 + the signal for a program ended by one) when it ran; otherwise WinExec's
// failure code (2, 3, 11, or 0 when the process could not be made).
UINT RunProgramAndWait(const std::string& commandLine, DWORD timeoutMs, DWORD* exitCode);

}  // namespace win
