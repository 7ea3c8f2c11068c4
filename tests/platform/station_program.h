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

// What the test service recorded: "main <args...>" once, then "control <code>" per control.
std::vector<std::string> ServiceLines();

}  // namespace testprogram
