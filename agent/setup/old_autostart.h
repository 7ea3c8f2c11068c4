// The autostart entries that older installations of the agent, the manager, the application meter and
// the installation launcher left behind.
#pragma once

#include <string>

namespace agent {

// Removes the entries of program name from the old places: for the agent and the manager
// (name containing "DESKWARD.EXE" or "FLEETMGR.EXE") the HKCU "Run" list on NT or the HKLM Run values
// "VantorixAgent"/"VantorixManager" on the 95 family; on both, WIN.INI [windows] load= and run=.
// A list that fills its read limit (2048 bytes, 256 characters) may have been cut and is left alone.
void RemoveOldAutostartEntries(const std::string& name, bool nt);

// The same for every program of the system, in the order installation removes them.
void RemoveAllOldAutostartEntries(bool nt);

}  // namespace agent
