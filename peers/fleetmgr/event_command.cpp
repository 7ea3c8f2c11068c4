// fleetmgr event: raises one of the manager's events at a station's listener.
#include <cstdio>
#include <memory>

#include "peers/fleetmgr/commands.h"
#include "peers/fleetmgr/manager_station.h"
#include "transport/remote.h"

namespace fleetmgr {

// Checks the command line, opens the manager's station data, then connects to the listener and
// raises one event there. A refused command line or a station that does not open gives 2 before
// any connection is made; after that the link's status is printed and returned, also when
// connecting failed.
int RunEvent(const FleetOptions& o) {
  if (!OnlyKnownOptions(o, {"root", "site", "to", "event", "transport", "password"})) return 2;
  // The manager's own events: connect (1), run now (38), status enquiry (41), purge (43),
  // password changed (59).
  auto event = o.Number("event");
  if (!event || (*event != 1 && *event != 38 && *event != 41 && *event != 43 && *event != 59)) {
    std::fprintf(stderr, "fleetmgr event: --event must be 1, 38, 41, 43 or 59\n");
    return 2;
  }
  // Number is empty for a missing and for a malformed value alike, so Has tells the two apart. The
  // range test must precede the cast below, which would cut 0x100000000 to 0.
  if (o.Text("to").empty() || (o.Has("password") && (!o.Number("password") || *o.Number("password") > 0xFFFFFFFFull))) {
    std::fprintf(stderr, "fleetmgr event: --to names the station's listener; --password is a 32-bit number\n");
    return 2;
  }
  ManagerContext ctx;
  std::string err;
  if (!OpenManagerStation(o.Text("root"), o.Text("site"), &ctx, &err)) {
    std::fprintf(stderr, "fleetmgr event: %s\n", err.c_str());
    return 2;
  }
  std::unique_ptr<CRemote> link(new CRemote(o.Text("transport", "XPTCP.DLL").c_str()));
  std::uint16_t status = link->Connect(o.Text("to").c_str());
  if (status == 0) {
    // A given --password is known to be valid by now, so the site's link password is used only
    // when the option was absent.
    link->SetPassword(static_cast<std::uint32_t>(o.Number("password").value_or(ctx.site.linkPassword)));
    status = link->RaiseEvent(static_cast<std::uint32_t>(*event));
  }
  std::printf("event %llu: status %u: %s\n", *event, static_cast<unsigned>(status), link->m_reply);
  return status;
}

}  // namespace fleetmgr
