// The launcher's command lines.
#include "tools/seedkit/launcher/launch_commands.h"

namespace seedkit {

namespace {

// Builds the launcher's command lines and the saved file's path by plain concatenation, without
// quoting. The program directory must therefore already end in a backslash, or be empty.
void CutOutFirst(std::string& text, std::string_view word) {
  size_t at = text.find(word);
  if (at != std::string::npos) text.erase(at, word.size());
}

}  // namespace

std::string SetupCommand(std::string_view programDirectory, std::string_view commandLine) {
  std::string command(programDirectory);
  command += "setup.exe ";
  command += commandLine;
  return command;
}

std::string HookCommand(std::string_view programDirectory) {
  std::string command(programDirectory);
  command += "KBHOOK32.EXE -U";
  return command;
}

std::string AgentCommand(std::string_view programDirectory, std::string_view arguments) {
  std::string command = "DESKWD32 -I ";
  command += programDirectory;
  command += "INST32.INI ";
  // Only the arguments pass through the cut, never the finished command.
  command += CutOutSetupSkipWords(arguments);
  return command;
}

std::string CutOutSetupSkipWords(std::string_view text) {
  std::string out(text);
  // Each word goes once and its surrounding blanks stay: "-1 -K /1" becomes " -K ".
  CutOutFirst(out, "-1");
  CutOutFirst(out, "/1");
  return out;
}

std::string SavedCommandLinePath(std::string_view windowsDirectory) {
  // Without this, the result would be "\SEEDKIT.INI", a path in the root.
  if (windowsDirectory.empty()) return std::string();
  std::string path(windowsDirectory);
  if (path.back() != '\\') path += '\\';
  path += kSavedFileName;
  return path;
}

}  // namespace seedkit
