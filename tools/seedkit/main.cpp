// SEEDKIT: the installation launcher program.
#include "platform/process.h"
#include "platform/usage.h"
#include "tools/seedkit/launcher/seedkit.h"
#include "tools/seedkit/launcher/station_system.h"

namespace {

// "-h" is left to the agent: the launcher passes its arguments on.
constexpr const char* kUsage =
    "usage: SEEDKIT [-1 | /1] [-K] [ARGUMENTS] | -X DIRECTORY\n"
    "Stops the running agent components and starts DESKWD32 -I <its directory>INST32.INI ARGUMENTS.\n"
    "  -1, /1   do not hand over to setup.exe from a removable drive\n"
    "  -K       drop the word; with nothing after it the saved SEEDKIT.INI command line is used\n"
    "  -X DIR   enter DIR and start DESKWD32 without arguments\n"
    "Runs in the station named by DESKWARD_STATION; it always ends with exit code 0 (docs/seedkit.md).\n";

}  // namespace

int main() {
  const std::string commandLine = win::CommandLineTail(win::GetCommandLine());
  if (win::IsHelpRequest(commandLine, win::HelpSwitches::LongOnly)) return win::PrintUsage(kUsage);
  // Its exit code is 0 on every path, also this one.
  if (!win::RequireStation("seedkit")) return 0;
  seedkit::StationSystem system;
  return seedkit::RunSeedkit(commandLine, system);
}
