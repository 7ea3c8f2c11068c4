// What every program of the station does before its own work: answer a help request and refuse
// to run without a station.
#pragma once

#include <string>
#include <string_view>

namespace win {

enum class HelpSwitches {
  LongOnly,   // "--help" and "/?": the program's own switches take "-h"
  WithShort,  // also "-h"
};

// True when the command line after the program name (blanks around it ignored) is exactly a help
// request and nothing else, so no other command line is mistaken for one.
bool IsHelpRequest(std::string_view commandTail, HelpSwitches switches = HelpSwitches::WithShort);

// Prints usage to standard output; returns 0, the exit code of a help request.
int PrintUsage(std::string_view usage);

// True when DESKWARD_STATION names a usable station. Otherwise prints to standard error that no
// station is set, why, and how to make one, and returns false.
bool RequireStation(const char* program);

}  // namespace win
