// Opening, reusing and dropping the agent's link to the manager.
#include "agent/link/manager_link.h"

#include <algorithm>

#include "agent/state/agent_settings.h"
#include "platform/path.h"
#include "platform/sysinfo.h"
#include "transport/remote_dial.h"

namespace agent {

namespace {

// Waits are in seconds.
constexpr unsigned kLongestBusyWait = 900;
constexpr unsigned kDirectBusyWait = 30;

// A new endpoint for the server: dialled when dial is set, then connected.
void CreateEndpoint(ManagerLink& link, const std::string& transportType, const std::string& server,
                    RemotePathForm form, bool dial) {
  // Replacing an endpoint this way does not hang up its line, so callers drop the old link first.
  link.endpoint.remote.reset(new CRemote(transportType.c_str()));
  // Set before connecting, so the link names its partner even when the attempt fails.
  link.partnerName = server;
  CRemote& remote = *link.endpoint.remote;
  if (remote.m_status != 0) return;  // unknown transport: the status says so
  if (form == RemotePathForm::Colon) remote.SetOption(transport::OptionPathForm, 4L);
  if (dial) {
    // Dial gets the endpoint's own reply buffer and its result becomes the endpoint's status, so
    // callers handle a failed dial like a failed connection.
    remote.m_status = static_cast<unsigned char>(CRemoteDial::Dial(link.dialConnection.c_str(), remote.m_reply));
    if (remote.m_status != 0) return;
    remote.SetOption(transport::OptionDialConnection, link.dialConnection.c_str(), 0);
  }
  remote.Connect(server.c_str(), nullptr, 0, 0);
}

unsigned StatusOf(const ManagerLink& link) { return link.endpoint.remote->m_status; }

}  // namespace

ManagerLink& TheManagerLink() {
  // Created on first use. The language makes that creation thread-safe, but later use has no lock.
  static ManagerLink link;
  return link;
}

void TakeLinkSettings(ManagerLink& link) {
  const AgentSettings& s = Settings();
  link.transportType = s.transportType;
  link.dialConnection = s.dialNumber.empty() ? kDefaultDialNumber : s.dialNumber;
  // Outside WSAGENT.OEX the link identifies with the fixed password; left at 0 every file
  // request of a run was refused by the manager.
  link.linkPassword = s.linkPassword;
}

void SetMethodFileRunning(ManagerLink& link, bool running) {
  link.linkPassword = running ? Settings().transportPassword : Settings().linkPassword;
}

void DropManagerLink(ManagerLink& link, bool hangUp) {
  if (!link.endpoint.remote) return;
  // The endpoint goes first, while the line it may be using is still held.
  link.endpoint.remote.reset();
  if (hangUp) {
    CRemoteDial::Hangup(link.dialConnection.c_str());
  } else {
    CRemoteDial::Release(link.dialConnection.c_str());
  }
}

void ConnectManagerLink(ManagerLink& link, const std::string& server, bool dial) {
  CreateEndpoint(link, link.transportType, server, RemotePathForm::Backslash, dial);
}

bool IsBusyStatus(unsigned status, BusyKind kind) {
  return status == transport::StatusBusy || (kind == BusyKind::BusyOrTryLater && status == transport::StatusTryLater);
}

// From 0, repeated busy answers give 180, 360, 540, 720, 900 and then 900 again. A busy answer
// followed by "try later" gives 180, then 240.
unsigned NextBusyWait(unsigned previous, unsigned status) {
  const unsigned step = status == transport::StatusTryLater ? 60 : 180;
  return std::min(previous + step, kLongestBusyWait);
}

int OpenManagerLink(ManagerLink& link, const std::string& server, RemotePathForm form, BusyKind kind,
                    std::string* failure) {
  // An error left by an earlier operation must not count against this one; busy is kept so that
  // the loop below reconnects.
  if (link.endpoint.remote && link.endpoint.remote->m_status != transport::StatusBusy)
    link.endpoint.remote->m_status = 0;
  if (link.stopRequested && link.stopRequested()) return PathAbandoned;
  if (link.endpoint.remote && !win::EqualNoCase(link.endpoint.remote->m_partnerName, server))
    DropManagerLink(link, true);
  if (!link.endpoint.remote) CreateEndpoint(link, link.transportType, server, form, true);
  if (!link.endpoint.remote) return PathAbandoned;
  unsigned wait = 0;
  while (link.endpoint.remote && IsBusyStatus(StatusOf(link), kind)) {
    // Read before the drop, which destroys the endpoint, because the length of the wait depends on
    // it.
    const unsigned status = StatusOf(link);
    DropManagerLink(link, true);
    wait = NextBusyWait(wait, status);
    WaitRetry(wait);
    CreateEndpoint(link, link.transportType, server, form, true);
  }
  if (!link.endpoint.remote) return PathAbandoned;
  if (StatusOf(link) != 0) {
    *failure = link.endpoint.remote->m_reply;
    return PathFailed;
  }
  // Given on reused links too, since SetMethodFileRunning may have changed the password since the
  // last open.
  link.endpoint.remote->SetPassword(link.linkPassword);
  return PathOk;
}

int RunManagerMethodDirect(ManagerLink& link, const std::string& transportType, const std::string& partner,
                           const std::string& method, const std::string& argument, std::string* failure) {
  std::string computer;
  // The name from the settings stands in when the system gives none.
  if (!win::GetComputerName(&computer)) computer = Settings().computerName;
  const std::string arguments = computer + "," + argument;
  // One busy answer (to the connection or to the method) is waited out; a second one gives up. The
  // method answering busy again and again must not spin without waiting.
  bool waited = false;
  for (;;) {
    // A link to the same partner is reused here, whichever operation opened it.
    if (link.endpoint.remote && !win::EqualNoCase(link.partnerName, partner)) DropManagerLink(link, true);
    if (!link.endpoint.remote) CreateEndpoint(link, transportType, partner, RemotePathForm::Backslash, false);
    // Handles a busy connection. It shares the waited flag with the busy method below, so the
    // whole call waits at most once.
    if (link.endpoint.remote && StatusOf(link) == transport::StatusBusy && !waited) {
      DropManagerLink(link, true);
      WaitRetry(kDirectBusyWait);
      waited = true;
      CreateEndpoint(link, transportType, partner, RemotePathForm::Backslash, false);
    }
    // Still busy after the one wait, or no endpoint at all.
    if (!link.endpoint.remote || StatusOf(link) == transport::StatusBusy) {
      DropManagerLink(link, true);
      return PathAbandoned;
    }
    CRemote& remote = *link.endpoint.remote;
    // A failed connection skips the method and comes out below as PathFailed with its reply.
    if (remote.m_status == 0) {
      remote.SetPassword(Settings().linkPassword);
      remote.ExecuteMethod(kManagerBatchObject, method.c_str(), arguments.c_str(), nullptr, 0, 0);
    }
    if (remote.m_status == 0) {
      DropManagerLink(link, true);
      return PathOk;
    }
    if (remote.m_status != transport::StatusBusy) {
      *failure = remote.m_reply;
      return PathFailed;
    }
    // Dropping the link makes the next round connect afresh. If the connection was already waited
    // for, a busy method gives up here at once.
    DropManagerLink(link, true);
    if (waited) return PathAbandoned;
    WaitRetry(kDirectBusyWait);
    waited = true;
  }
}

}  // namespace agent
