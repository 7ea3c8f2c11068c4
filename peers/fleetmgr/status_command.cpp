// fleetmgr status: what the manager recorded, one line per call and per assigned name.
#include <cstdio>

#include "peers/fleetmgr/call_record.h"
#include "peers/fleetmgr/commands.h"
#include "peers/fleetmgr/manager_station.h"

namespace fleetmgr {

namespace {

// Texts from the network may hold tabs and line ends; the listing keeps one call per line.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

}  // namespace

bool OnlyKnownOptions(const FleetOptions& options, const std::vector<std::string>& known) {
  std::vector<std::string> unknown = options.Unknown(known);
  for (const std::string& name : unknown) {
    std::fprintf(stderr, "fleetmgr %s: unknown option %s\n", options.Command().c_str(), name.c_str());
  }
  return unknown.empty();
}

int RunStatus(const FleetOptions& o) {
  if (!OnlyKnownOptions(o, {"root", "method"})) return 2;
  ManagerContext ctx;
  CallRecord record;
  std::vector<RecordedCall> calls;
  std::vector<AssignedName> names;
  std::string err;
  if (!ManagerPaths(o.Text("root"), &ctx, &err) || !record.Open(ctx.database, &err) ||
      !record.Calls(o.Text("method"), &calls, &err) || !record.Names(&names, &err)) {
    std::fprintf(stderr, "fleetmgr status: %s\n", err.c_str());
    return 1;
  }
  for (const RecordedCall& c : calls) {
    std::printf("call\t%lld\t%s\t%s\t%s\t%d\t%s\t%s\n", static_cast<long long>(c.id), c.at.c_str(),
                Escaped(c.partner).c_str(), Escaped(c.method).c_str(), c.status, Escaped(c.arguments).c_str(),
                Escaped(c.reply).c_str());
  }
  for (const AssignedName& n : names) {
    std::printf("name\t%s\t%s\t%s\t%s\t0x%X\n", Escaped(n.name).c_str(), Escaped(n.node).c_str(),
                Escaped(n.install).c_str(), Escaped(n.meterDir).c_str(), n.classWord);
  }
  std::printf("%zu calls, %zu names\n", calls.size(), names.size());
  return 0;
}

}  // namespace fleetmgr
