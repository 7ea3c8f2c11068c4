// The agent's network identity: the transport it listens on, its names (to the manager, on the
// network and in the variables), its user and machine settings files, the identity keys of a
// running script and its own network address.
#pragma once

#include <cstddef>
#include <string>

#include "agent/methods/file_op_context.h"
#include "agent/methods/variable_source.h"

class CRemote;

namespace agent {

// Set when a node name came from the user or the machine settings file.
struct NodeNameFound {
  bool user = false;
  bool computer = false;
};

// The process's flags, filled by IdentifyAgent.
NodeNameFound& IdentityNodeNameFound();

// Settles the identity values of Settings() from the switches already there (user and computer
// name, installation file, user and machine files, program directory, -O), the installation
// file, the user and machine settings files and the platform; variable references are expanded
// with ExpandSettingText (IPHOSTNAME and IPADDRESS from WinSock). False after logging when the
// agent cannot run: 4003 "Transport Error:Invalid transport type" for an empty transport type
// (also a missing installation file), 57353 or 57354 for a name or directory whose variable
// reference is invalid or undefined.
bool IdentifyAgent();

// Keeps [Control] key of the running script (workingFile, read and written with the script's own
// profile operations through ctx) equal to the variable of that name: a key the script does not
// carry is left alone, an empty variable writes nothing. False when the write fails (the error
// is in ctx); a missing file or section is no failure.
bool SyncIdentityKey(FileOpContext& ctx, const std::string& workingFile, const std::string& key,
                     VariableSource& variables);

// The agent's own network address, at most size - 1 characters: in batch mode with a reader
// context, ClientNetworkAddress of FLEETMGR.INI in the Windows directory in the section named
// by the transport type; otherwise the listener's address, or its local address text when that
// fails or is empty. Empty without a listener.
std::string GetOwnAddress(size_t size, FileOpContext* readerContext, CRemote* listener);

}  // namespace agent
