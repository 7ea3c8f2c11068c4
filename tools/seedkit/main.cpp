// SEEDKIT: the installation launcher program.
#include "platform/process.h"
#include "tools/seedkit/launcher/seedkit.h"
#include "tools/seedkit/launcher/station_system.h"

int main() {
  seedkit::StationSystem system;
  return seedkit::RunSeedkit(win::CommandLineTail(win::GetCommandLine()), system);
}
