// fleetmgr: a small manager for tests and the demo (serve, event, seal, insert, status, inventory).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peers/fleetmgr/commands.h"
#include "platform/usage.h"

namespace {

constexpr const char* kUsage =
    "usage: fleetmgr COMMAND --option value ...\n"
    "  serve  --root DIR --site FILE [--transport XPTCP.DLL] [--address *127.0.0.1:0] [--busy N]\n"
    "         [--busy-connections N] [--admin FILE] [--accept PASSWORD]\n"
    "  event  --root DIR --site FILE --to ADDRESS --event 1|38|41|43|59 [--transport T] [--password P]\n"
    "  seal   --root DIR --site FILE [--in FILE] [--out FILE] [--seed SEED]\n"
    "  insert --root DIR --site FILE --script FILE --lines FILE --id ID --name NAME [--time YYYYMMDDHHMM]\n"
    "         [--field3 TEXT] [--field4 TEXT] [--flags HEX] [--seed SEED]\n"
    "  status --root DIR [--method NAME]\n"
    "  inventory STATION --root DIR\n"
    "Needs no station of its own: its root holds the manager's station (docs/fleetmgr.md).\n";

// "fleetmgr --help", "fleetmgr help", and a help word where an option name stands after the
// command ("fleetmgr serve --help"); an option's value is never taken for one.
bool AsksForHelp(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "help") == 0) return true;
  for (int i = 1; i < argc; i = i == 1 ? 2 : i + 2) {
    if (win::IsHelpRequest(argv[i])) return true;
  }
  return false;
}

// "fleetmgr inventory STATION ..." names its station first; it is the option --station.
std::vector<char*> WithStationOption(int argc, char** argv) {
  static char station[] = "--station";
  std::vector<char*> args(argv, argv + argc);
  if (argc > 2 && std::strcmp(argv[1], "inventory") == 0 && std::strncmp(argv[2], "--", 2) != 0)
    args.insert(args.begin() + 2, station);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) return win::PrintUsage(kUsage);
  std::vector<char*> args = WithStationOption(argc, argv);
  fleetmgr::FleetOptions options;
  std::string err;
  if (!options.Parse(static_cast<int>(args.size()), args.data(), &err)) {
    std::fprintf(stderr, "fleetmgr: %s\n%s", err.c_str(), kUsage);
    return 2;
  }
  const std::string& command = options.Command();
  if (command == "serve") return fleetmgr::RunServe(options);
  if (command == "event") return fleetmgr::RunEvent(options);
  if (command == "seal") return fleetmgr::RunSeal(options);
  if (command == "insert") return fleetmgr::RunInsert(options);
  if (command == "status") return fleetmgr::RunStatus(options);
  if (command == "inventory") return fleetmgr::RunInventory(options);
  std::fprintf(stderr, "fleetmgr: unknown command '%s'\n%s", command.c_str(), kUsage);
  return 2;
}
