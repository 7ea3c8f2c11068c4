// The agent's own command-line switches (-A -C -F -G -I -L -MC -MU -N -O -PC -PU -S -U -Q ...).
#pragma once

#include <functional>
#include <string>

namespace agent {

struct AgentSwitches {
  int netbiosAdapter = -1;        // -A digit; -1 when not given
  std::string computerName;       // -C phrase
  bool force = false;             // -F
  std::string installName;        // -G phrase
  std::string scriptFile;         // -I word (file)
  bool scriptFileGiven = false;
  std::string machineSettings;    // -MC directory + "WSAGENT.INI"
  std::string userSettings;       // -MU directory + "WSAGENT.INI"
  std::string userName;           // -N phrase
  bool overwrite = false;         // -O, kept only together with -I
  std::string computerProfileDir; // -PC word (directory)
  std::string userProfileDir;     // -PU word (directory)
  bool readSecurityTwice = false; // -S
  bool stopAtOnce = false;        // -U
  bool quiet = false;             // -Q
};

// Reads the "CommandLine" value of section [Agent] of a settings file named by -L; empty when
// absent. A seam so the parser can be tested without files; the agent passes the profile reader.
using CommandLineReader = std::function<std::string(const std::string& file)>;

// Converts a file or directory word to its short form when the system can; a seam like the reader.
using ShortPathConverter = std::function<std::string(const std::string& path)>;

// Each -L file is expanded at most once, so a chain of files that refers back to itself ends.
constexpr size_t kMaxCommandLine = 4096;

// Parses the full command line (program path included). Never fails: unknown switches are ignored.
AgentSwitches ParseAgentSwitches(const std::string& commandLine, const CommandLineReader& readCommandLine,
                                 const ShortPathConverter& toShortPath);

}  // namespace agent
