// The command-line rules of the launcher.
#include "tools/seedkit/launcher/launch_request.h"

namespace seedkit {

namespace {

// Interprets the launcher's raw command line and module path with pure string functions that touch
// no system state. The hand-over test looks at the whole line, while the parser looks for a switch
// only at its start.
bool StartsWithSwitch(std::string_view line, char letter) {
  return line.size() >= 2 && line[0] == '-' && (line[1] == letter || line[1] == letter - 'A' + 'a');
}

std::string_view DropLeadingBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

}  // namespace

LaunchRequest ParseLaunchRequest(std::string_view commandLine) {
  LaunchRequest request;
  if (StartsWithSwitch(commandLine, 'X')) {
    request.xMode = true;
    std::string_view dir = DropLeadingBlanks(commandLine.substr(2));
    // Only one backslash goes, so "-X C:\" yields "C:".
    if (!dir.empty() && dir.back() == '\\') dir.remove_suffix(1);
    request.directory = std::string(dir);
    return request;
  }
  std::string_view rest = commandLine;
  // "-K -1 foo" leaves "-1 foo"; a second "-K" would stay in the arguments.
  if (StartsWithSwitch(rest, 'K')) rest = DropLeadingBlanks(rest.substr(2));
  request.arguments = std::string(rest);
  request.useSavedCommandLine = rest.empty();
  return request;
}

bool SkipsSetupHandOver(std::string_view commandLine) {
  // This is a substring search, so "-10" or a path containing "/1" matches too.
  return commandLine.find("-1") != std::string_view::npos || commandLine.find("/1") != std::string_view::npos;
}

std::string ProgramDirectory(std::string_view modulePath) {
  size_t slash = modulePath.rfind('\\');
  if (slash == std::string_view::npos) return std::string();
  std::string dir(modulePath.substr(0, slash + 1));
  // dir holds at least the backslash here, so dir[0] exists.
  if (dir[0] >= 'a' && dir[0] <= 'z') dir[0] = static_cast<char>(dir[0] - 'a' + 'A');
  return dir;
}

}  // namespace seedkit
