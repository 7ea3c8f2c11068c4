// Restarting the system, carried out by the station's RestartAction (station.ini): "simulate"
// stops every service, runs what `station boot` runs and so starts them again; "refuse" fails the
// call; anything else is a host command that is run instead. docs/user-side.md.
#pragma once

#include <string>

#include "platform/error.h"

namespace win {

enum : unsigned {
  EWX_LOGOFF = 0x0,
  EWX_SHUTDOWN = 0x1,
  EWX_REBOOT = 0x2,
  EWX_FORCE = 0x4,
  EWX_POWEROFF = 0x8,
};

// Starts the restart and returns at once, as the system does (the caller's process is normally
// ended by it soon after). Only a restart (EWX_REBOOT, with or without EWX_FORCE) is carried
// out; other requests fail with ERROR_NOT_SUPPORTED. "refuse": ERROR_PRIVILEGE_NOT_HELD.
bool ExitWindowsEx(unsigned flags, DWORD reserved);

// Windows NT only (the 95 family: ERROR_CALL_NOT_IMPLEMENTED). machine: empty or this computer
// (else ERROR_BAD_NETPATH); the message and time-out are accepted and not shown; only
// rebootAfterShutdown true is carried out (else ERROR_NOT_SUPPORTED).
bool InitiateSystemShutdown(const std::string& machine, const std::string& message, DWORD timeout,
                            bool forceAppsClosed, bool rebootAfterShutdown);

// The host program that carries out "simulate": DESKWARD_STATION_TOOL when set, else `station` on
// the host's PATH; empty when there is none.
std::string StationToolPath();

}  // namespace win
