// The `station` tool: creates and operates a station (see docs/station.md).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/station.h"
#include "platform/tools/station/command.h"

namespace station {

namespace {

std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

int Usage() {
  std::fprintf(stderr, "usage: station [--root DIR] COMMAND [ARGS]\n"
                       "The station root is --root DIR or else DESKWARD_STATION.\ncommands:\n");
  for (const Command& c : Commands()) std::fprintf(stderr, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
  return kUsage;
}

}  // namespace

StationCommand::StationCommand(const Command& command) { Table().push_back(command); }

const std::vector<Command>& Commands() { return Table(); }

int Error(int code, const std::string& message) {
  std::fprintf(stderr, "station: %s\n", message.c_str());
  return code;
}

bool LoadStationOrComplain() {
  std::string err;
  if (win::ReloadStation(&err)) return true;
  Error(kUsage, err);
  return false;
}

}  // namespace station

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root") {
      if (i + 1 == argc) return station::Error(station::kUsage, "--root needs a directory");
      root = argv[++i];
    } else {
      args.push_back(a);
    }
  }
  if (!root.empty()) {
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(root, ec).lexically_normal().string();
    if (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    ::setenv("DESKWARD_STATION", absolute.c_str(), 1);
  }
  if (args.empty() || args[0] == "help" || args[0] == "--help") return station::Usage();
  if (win::StationRoot().empty())
    return station::Error(station::kUsage, "no station: set DESKWARD_STATION or give --root DIR");
  for (const station::Command& c : station::Commands()) {
    if (args[0] == c.name) return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  station::Error(station::kUsage, "unknown command '" + args[0] + "'");
  return station::Usage();
}
