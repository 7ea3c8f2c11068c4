// Help requests and the station check of the programs.
#include "platform/usage.h"

#include <cstdio>

#include "platform/faults.h"
#include "platform/station.h"

namespace win {

namespace {

// The result is a view into the caller's text, which must outlive it; text of only spaces and tabs
// gives an empty view.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

}  // namespace

bool IsHelpRequest(std::string_view commandTail, HelpSwitches switches) {
  const std::string_view word = Trimmed(commandTail);
  // The switch must be the whole tail: " /? " matches, "/? more" does not.
  return word == "--help" || word == "/?" || (switches == HelpSwitches::WithShort && word == "-h");
}

int PrintUsage(std::string_view usage) {
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  std::fflush(stdout);
  return 0;
}

bool RequireStation(const char* program) {
  std::string why;
  // Faults are armed only once the station has loaded; on failure its reason goes into the
  // message.
  if (Station(&why)) {
    faults::ArmFromStationEnvironment();
    return true;
  }
  std::fprintf(stderr,
               "%s: no station is set (%s)\n"
               "  make one with `station --root DIR init` and set DESKWARD_STATION=DIR\n",
               program, why.c_str());
  return false;
}

}  // namespace win
