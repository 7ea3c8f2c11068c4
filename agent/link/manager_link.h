// ManagerLink: the one endpoint to the manager that the agent's remote file operations share, kept
// between operations and rebuilt when the server changes or the manager is busy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "agent/link/manager_method.h"
#include "agent/link/remote_paths.h"

namespace agent {

struct ManagerLink {
  ManagerEndpoint endpoint;          // none until a remote operation needs it
  std::string partnerName;           // the server the link was last opened for
  std::string transportType;         // the agent's transport type (settings load)
  std::string dialConnection = "*";  // [Dialup] OverridePhoneNumber, at the start of each run
  std::uint32_t linkPassword = 0;    // the transport password during WSAGENT.OEX, else the fixed one
  std::function<bool()> stopRequested;  // the agent's stop request; none: never
};

// The agent's link (one per process). Used by one thread at a time.
ManagerLink& TheManagerLink();

// Copies the transport type and the [Dialup] OverridePhoneNumber connection from the agent's
// settings: at settings load and at the start of every distribution run.
void TakeLinkSettings(ManagerLink& link);
// The link password: the current transport password while WSAGENT.OEX runs, the fixed link
// password shared with the manager once that run ends.
void SetMethodFileRunning(ManagerLink& link, bool running);

// Results of every remote and path operation.
enum PathResult : int { PathOk = 0, PathFailed = 1, PathAbandoned = 3 };

// Destroys the endpoint, then hangs up (hangUp) or releases the dial-up connection. Nothing happens
// without an endpoint.
void DropManagerLink(ManagerLink& link, bool hangUp);

// Makes a new endpoint of the link's transport type to server (dialled first with the link's
// dial-up connection when dial is set) and connects it; its status tells how that went. The
// partner becomes server.
void ConnectManagerLink(ManagerLink& link, const std::string& server, bool dial);

// What counts as busy in the busy loop: 2 always, 9 too for fetches and sends.
enum class BusyKind { BusyOnly, BusyOrTryLater };
bool IsBusyStatus(unsigned status, BusyKind kind);
// The next wait of the busy loop: 180 s more after 2, 60 s more after 9, never beyond 900.
unsigned NextBusyWait(unsigned previous, unsigned status);

// Opens (or reuses) the link to server for a path of the given form, retrying while the manager is
// busy, and gives the link password. PathOk: the endpoint is connected with status 0. PathFailed:
// *failure is the endpoint's reply. PathAbandoned: stop requested, no endpoint, or still busy.
int OpenManagerLink(ManagerLink& link, const std::string& server, RemotePathForm form, BusyKind kind,
                    std::string* failure);

// The one-shot method call for a service installation request: no dialling, one busy retry after a
// 30-second wait. Runs method with "<computer name>,<argument>". 0 done (link hung up), 1 failed
// (link kept, *failure the reply), 3 busy or no link.
int RunManagerMethodDirect(ManagerLink& link, const std::string& transportType, const std::string& partner,
                           const std::string& method, const std::string& argument, std::string* failure);

}  // namespace agent
