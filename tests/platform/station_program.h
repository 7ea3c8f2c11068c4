// The platform tests' own binary doubles as a program of the station: a copy started by WinExec
// records how it was started, and one started by the service manager runs a small test service.
#pragma once

#include <string>
#include <vector>

namespace testprogram {

// Copies this test binary to a DOS path of the current station, executable.
void InstallSelf(const std::string& dosPath);

// What the started copies recorded, one line each: "command line<TAB>module path".
std::vector<std::string> StartedLines();

// What the test service recorded: "main <args...>" once, then "control <code>" per control (and
// "stdin <file>" after main when it runs with "console").
std::vector<std::string> ServiceLines();

// The process ids of the test service's instances, one line per start.
std::vector<std::string> ServicePids();

// Words of the service's image path that change its behaviour: "exit-early" ends before it connects;
// "stop-in-handler" reports stopped from the stop control's handler; "slow-stop" stays stop pending
// for 300 ms after the stop; "console" writes "to stdout" and "to stderr" and records its stdin.
// A copy started by WinExec with "register-95" registers as a 95-family service process first.

}  // namespace testprogram
