// The commands of fleetmgr; each returns the process's exit code and reports on stderr.
#pragma once

#include "peers/fleetmgr/fleet_options.h"

namespace fleetmgr {

// serve: listen until SIGTERM or SIGINT; prints "listening ADDRESS" on stdout once it listens.
int RunServe(const FleetOptions& options);
// event: raises one event at a station's listener; the exit code is the status it got back.
int RunEvent(const FleetOptions& options);
// seal: seals every line of a text with a seed.
int RunSeal(const FleetOptions& options);
// insert: queues a distribution in a master script under the root's files.
int RunInsert(const FleetOptions& options);
// status: lists the recorded calls, the assigned names and the files held (size, SHA-256).
int RunStatus(const FleetOptions& options);
// inventory: prints the newest inventory a station sent (WSAGENT.INV received by serve).
int RunInventory(const FleetOptions& options);

// Refuses options outside known with a message; true when all are known.
bool OnlyKnownOptions(const FleetOptions& options, const std::vector<std::string>& known);

}  // namespace fleetmgr
