// The `station` tool: creates and operates a station (see docs/station.md).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/station.h"
#include "platform/tools/station/command.h"
#include "platform/usage.h"

namespace station {

namespace {

// Keeps the table of commands and runs the one named on the command line. Each StationCommand
// object adds its entry while static objects are initialised, and the table is a static inside a
// function so that it exists whichever source file registers first. After that main() only reads
// it: it takes out --root, puts that directory in the environment, answers help requests, then
// finds the command and passes it the remaining words.
std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

// A command's name with its arguments, as its help shows them.
std::string CommandLine(const Command& c) { return *c.usage ? std::string(c.name) + " " + c.usage : c.name; }

// The whole help text; to standard output when asked for, to standard error after a mistake.
void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: station [--root DIR] COMMAND [ARGS]\n"
                   "The station root is --root DIR or else DESKWARD_STATION; `station --root DIR init` makes one.\n"
                   "`station COMMAND --help` shows one command. Commands:\n");
  for (const Command& c : Commands()) std::fprintf(to, "  %s\n      %s\n", CommandLine(c).c_str(), c.summary);
}

bool IsHelpWord(const std::string& word) { return word == "help" || win::IsHelpRequest(word); }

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
  std::error_code ec;
  // The hint is added only when station.ini is not found; a station that is there but does not
  // load shows just its own error.
  if (!std::filesystem::exists(win::StationPath("station.ini"), ec))
    err += "; no station is set there (`station --root DIR init` makes one)";
  Error(kUsage, err);
  return false;
}

}  // namespace station

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Taken at any position, also after the command's name, so no command sees it; the last one
    // given wins.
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
    // lexically_normal() keeps a trailing slash, so /srv/desk/ is cut to /srv/desk; the size test
    // leaves / itself whole.
    if (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    ::setenv("DESKWARD_STATION", absolute.c_str(), 1);
  }
  if (args.empty()) {
    station::PrintUsage(stderr);
    return station::kUsage;
  }
  if (station::IsHelpWord(args[0])) {
    station::PrintUsage(stdout);
    return station::kOk;
  }
  const station::Command* command = nullptr;
  // The pointer kept here stays valid because nothing is added to the table once main() runs.
  for (const station::Command& c : station::Commands()) {
    if (args[0] == c.name) command = &c;
  }
  if (!command) {
    station::Error(station::kUsage, "unknown command '" + args[0] + "'");
    station::PrintUsage(stderr);
    return station::kUsage;
  }
  // Only a lone help word after the name counts; with more words, as in station net use help, the
  // command gets them all.
  if (args.size() == 2 && station::IsHelpWord(args[1])) {
    std::printf("usage: station %s\n  %s\n", station::CommandLine(*command).c_str(), command->summary);
    return station::kOk;
  }
  // Tested after the help requests, so that those work without a station.
  if (win::StationRoot().empty())
    return station::Error(station::kUsage, "no station is set: set DESKWARD_STATION=DIR or give --root DIR "
                                           "(`station --root DIR init` makes one)");
  return command->run(std::vector<std::string>(args.begin() + 1, args.end()));
}
