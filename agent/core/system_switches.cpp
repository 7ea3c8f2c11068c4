// The switch parser wired to the profile reader and the short-path conversion.
#include "agent/core/system_switches.h"

#include "platform/filesys.h"
#include "platform/profile.h"

namespace agent {

// Gives ParseAgentSwitches its two system callbacks, one fetching a command line from a settings
// file and one shortening paths.
std::string ReadAgentCommandLine(const std::string& file) {
  std::string value;
  // The size counts the closing null, hence the one extra character.
  win::GetPrivateProfileString("Agent", "CommandLine", "", &value, static_cast<win::DWORD>(kMaxCommandLine + 1),
                               file.c_str());
  return value;
}

std::string ShortPathOrGiven(const std::string& path) {
  std::string shortPath;
  // A failed conversion, as for a file that does not exist, keeps the given path.
  return !path.empty() && win::GetShortPathName(path, &shortPath) ? shortPath : path;
}

AgentSwitches ParseSystemAgentSwitches(const std::string& fullCommandLine) {
  return ParseAgentSwitches(fullCommandLine, ReadAgentCommandLine, ShortPathOrGiven);
}

}  // namespace agent
