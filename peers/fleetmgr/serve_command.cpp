// fleetmgr serve: the manager's listener, its files and its batch object.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "agent/script/script_line.h"
#include "peers/fleetmgr/batch_service.h"
#include "peers/fleetmgr/commands.h"
#include "peers/fleetmgr/inventory_receipt.h"
#include "peers/fleetmgr/manager_station.h"
#include "transport/remote.h"

namespace fleetmgr {

namespace {

// Runs the manager's listener until a stop signal arrives. RunServe opens the station, then the
// call record and the inventory store on the same database file, checks the options, blocks the
// signals, sets up the listener and only then listens. Method calls and name requests go to the
// batch service, while received files and refusals go to the stores. The handlers hold references
// to RunServe's locals, so the listener must end before those do.
bool IsTcp(const std::string& transport) {
  return agent::EqualsNoCase(transport, "XPTCP.DLL") || agent::EqualsNoCase(transport, "XPTCPS.DLL");
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "fleetmgr serve: %s\n", what.c_str());
  return 1;
}

// The listener's admission settings given on the command line, as (option, value) pairs.
bool AdmissionOptions(const FleetOptions& o, std::vector<std::pair<int, long>>* out, std::string* err) {
  static const struct {
    const char* name;
    int option;
  } table[] = {{"handshake-deadline", transport::OptionHandshakeDeadline},
               {"request-deadline", transport::OptionRequestDeadline},
               {"strangers-per-address", transport::OptionStrangersPerAddress},
               {"refusal-delay", transport::OptionRefusalDelay}};
  for (const auto& row : table) {
    if (!o.Has(row.name)) continue;
    std::optional<unsigned long long> v = o.Number(row.name);
    // The upper limit also fits a 32-bit long, so the cast below keeps the value. Zero is refused,
    // not taken as "no limit".
    if (!v || *v == 0 || *v > 86400000ull) {
      *err = std::string("--") + row.name + " takes a number from 1 to 86400000";
      return false;
    }
    out->emplace_back(row.option, static_cast<long>(*v));
  }
  return true;
}

}  // namespace

int RunServe(const FleetOptions& o) {
  // An unknown option ends with status 2, as main's usage errors do; later failures give 1 through
  // Fail.
  if (!OnlyKnownOptions(o, {"root", "site", "transport", "address", "busy", "busy-connections", "admin", "accept",
                            "handshake-deadline", "request-deadline", "strangers-per-address", "refusal-delay"}))
    return 2;
  ManagerContext ctx;
  std::string err;
  if (!OpenManagerStation(o.Text("root"), o.Text("site"), &ctx, &err)) return Fail(err);
  CallRecord record;
  if (!record.Open(ctx.database, &err)) return Fail(err);
  InventoryStore inventories;
  if (!inventories.Open(ctx.database, &err)) return Fail(err);
  std::optional<AdminLogin> admin;
  if (o.Has("admin")) {
    AdminLogin login;
    if (!ReadAdminLogin(o.Text("admin"), &login, &err)) return Fail(err);
    admin = std::move(login);
  }
  // value_or makes a missing option and an unreadable one both 0, so the test below tells them
  // apart: "--busy abc" is present but has no number, and is refused.
  auto busy = o.Number("busy").value_or(0), busyConnections = o.Number("busy-connections").value_or(0);
  auto accept = o.Number("accept").value_or(0);
  // The limit on accept matches the 32-bit cast further down, where 4294967296 would turn into 0.
  if ((o.Has("busy") && !o.Number("busy")) || (o.Has("busy-connections") && !o.Number("busy-connections")) ||
      (o.Has("accept") && (!o.Number("accept") || *o.Number("accept") > 0xFFFFFFFFull)))
    return Fail("--busy, --busy-connections and --accept take a number");
  std::vector<std::pair<int, long>> admission;
  if (!AdmissionOptions(o, &admission, &err)) return Fail(err);
  MasterVariables masters(ctx.root, ctx.filesDir);
  BatchService service(record, masters, ctx.site, admin, static_cast<unsigned>(busy));

  // Only this thread waits for the stop signals; the library's threads inherit the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Must come before the listener exists and may start threads. From here a signal stays pending
  // until sigwait takes it, even if it arrives during the setup, instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const std::string transport = o.Text("transport", "XPTCP.DLL");
  // Port 0 lets the system pick a free port, which is why the bound address is read back and
  // printed once the listener is up.
  const std::string address = o.Text("address", IsTcp(transport) ? "*127.0.0.1:0" : "FLEETMGR");
  std::unique_ptr<CRemote> listener(new CRemote(transport.c_str()));
  listener->SetOption(transport::OptionServeRoot, ctx.filesDir.c_str(), 0);
  // Accepted: the connection password the agents use, the link password (given to the library
  // from the site file), the site's default seed (the transport password of a script whose
  // Password is empty) and one more transport password when --accept names it.
  listener->SetPassword(ctx.site.connectionPassword);
  CRemote::SetGlobalPassword(ctx.site.defaultSeed, static_cast<std::uint32_t>(accept));
  listener->SetMethodHandler([&service](const transport::MethodCall& call) { return service.Method(call); });
  listener->SetNameHandler([&service](const transport::NameRequest& request) { return service.Name(request); });
  // The two steps are independent: a file that cannot be recorded is still tried as an inventory.
  // A failure of either is only printed, and serving goes on.
  listener->SetReceiptHandler([&record, &inventories, &ctx](const transport::ReceivedFile& f) {
    std::string why;
    if (!record.AddReceived({"", f.partner, f.path, f.size, f.sha256}, &why))
      std::fprintf(stderr, "fleetmgr serve: %s\n", why.c_str());
    if (!KeepIfInventory(ctx.filesDir, f, inventories, &why))
      std::fprintf(stderr, "fleetmgr serve: inventory %s\n", why.c_str());
  });
  if (busyConnections) listener->SetBusyAnswers(static_cast<unsigned>(busyConnections));
  for (const auto& [option, value] : admission) listener->SetOption(option, value);
  // Refused partners are counted in the record, where `fleetmgr status` shows them.
  listener->SetRefusalHandler([&record](const transport::Refusal& r) {
    // A refusal that cannot be counted is dropped without a message.
    std::string ignored;
    record.AddRefusal(r.partner, r.what, &ignored);
  });
  // Comes after the passwords, options and handlers are set, so the first partner already meets
  // the full setup.
  if (listener->Listen(address.c_str(), nullptr, 0) != 0)
    return Fail("cannot listen on " + address + ": status " + std::to_string(listener->m_status) + ": " +
                listener->m_reply);
  char bound[260] = {};
  listener->GetAddress(bound, sizeof bound);
  std::printf("listening %s\n", bound);
  // A pipe is usually block-buffered, so without the flush a program waiting for this line would
  // not see it while sigwait blocks.
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  // Ends the listener while the service, the record and the inventories its handlers refer to
  // still exist, and before the stop message is printed.
  listener.reset();
  std::fprintf(stderr, "fleetmgr serve: stopped by signal %d\n", signal);
  return 0;
}

}  // namespace fleetmgr
