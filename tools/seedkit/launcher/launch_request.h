// LaunchRequest: what the launcher's command line asks for (-X, -K, the saved line, the "1" words).
#pragma once

#include <string>
#include <string_view>

namespace seedkit {

struct LaunchRequest {
  // -X at the very start: enter `directory` and start the agent without arguments.
  bool xMode = false;
  std::string directory;  // -X mode: the text after -X, leading blanks and one trailing "\" dropped
  std::string arguments;  // otherwise: the line without a leading -K
  // Outside -X mode, when nothing remains: the saved command line of SEEDKIT.INI takes the place
  // of the arguments.
  bool useSavedCommandLine = false;
};

// Reads the launcher's command line (what follows its program name). -X and -K count only as the
// first two characters, in any case; blanks after -K are dropped with it, so "-K" and "-K " are
// both an empty line.
LaunchRequest ParseLaunchRequest(std::string_view commandLine);

// True when the line holds "-1" or "/1" anywhere (case matters): the removable-disk hand-over to
// the set-up program is skipped.
bool SkipsSetupHandOver(std::string_view commandLine);

// The launcher's directory from its own full path: the drive letter upper-cased, cut after the
// last "\" (which stays). Empty when the path has no "\".
std::string ProgramDirectory(std::string_view modulePath);

}  // namespace seedkit
