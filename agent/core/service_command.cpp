// ParseServiceCommand: carries out a service command and prints its result text.
#include "agent/core/service_command.h"

#include <cstdio>

#include "agent/core/nt_service.h"
#include "platform/messagebox.h"

namespace agent {

namespace {

// Finds a service command in the command line and carries it out through the installation
// operations of CNTService. FindServiceCommand walks the table and Holds searches for each switch,
// passing over an install switch that really names a settings file. ParseServiceCommand then acts
// on the result and reports it through Fill and Print, or in a message box for the version.
struct CommandPair {
  const char* lower;
  const char* upper;
  ServiceCommand command;
};

// The order is the priority: "-x -i" installs, because -i is tried before -x.
constexpr CommandPair kCommands[] = {
    {"-v", "-V", ServiceCommand::Version},   {"-i", "-I", ServiceCommand::Install},
    {"-u", "-U", ServiceCommand::Uninstall}, {"-r", "-R", ServiceCommand::Reinstall},
    {"-x", "-X", ServiceCommand::Stop},
};

// Fills a result text: %s takes the texts in order, %d the number.
std::string Fill(const char* format, const std::string& a, const std::string& b = "", long number = 0) {
  // The first %s takes a and later ones take b; other characters are copied as they are. "%s
  // failed to install. Error %d" with "Agent" and 5 gives "Agent failed to install. Error 5".
  std::string out;
  int strings = 0;
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += strings++ == 0 ? a : b;
      ++p;
    } else if (p[0] == '%' && p[1] == 'd') {
      out += std::to_string(number);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

void Print(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// "-I" followed by a file name is the agent's settings-file switch (the installation launcher
// starts "DESKWD32 -I INST32.INI ..."), not the install command.
bool NamesAFile(const std::string& commandLine, size_t at) {
  // Skips the two characters of the switch. "-I INST32.INI" names a file; "-I" at the end, or
  // followed by another switch as in "-i -r", does not.
  size_t next = at + 2;
  if (next >= commandLine.size() || commandLine[next] != ' ') return false;
  next = commandLine.find_first_not_of(' ', next);
  return next != std::string::npos && commandLine[next] != '-' && commandLine[next] != '/';
}

bool Holds(const std::string& commandLine, const CommandPair& c) {
  for (const char* text : {c.lower, c.upper}) {
    // The search goes on after a rejected match, so a real install switch later in the line is
    // still found.
    for (size_t at = commandLine.find(text); at != std::string::npos; at = commandLine.find(text, at + 1))
      if (c.command != ServiceCommand::Install || !NamesAFile(commandLine, at)) return true;
  }
  return false;
}

}  // namespace

ServiceCommand FindServiceCommand(const std::string& commandLine) {
  for (const CommandPair& c : kCommands) {
    if (Holds(commandLine, c)) return c.command;
  }
  return ServiceCommand::None;
}

// True means that a command was recognised, not that it succeeded; failures show only in the
// reported text.
bool CNTService::ParseServiceCommand(const std::string& commandLine) {
  const std::string& name = m_serviceName;
  // The error code is read when the lambda is called, so it must directly follow the failed
  // operation, before another call can replace the code.
  auto failed = [&](const char* format) { Print(Fill(format, name, "", static_cast<long>(win::GetLastError()))); };
  switch (FindServiceCommand(commandLine)) {
    case ServiceCommand::None:
      m_commandLine = commandLine;
      return false;
    case ServiceCommand::Version: {
      const std::string caption =
          name + " Version " + std::to_string(m_majorVersion) + "." + std::to_string(m_minorVersion);
      win::MessageBoxA(nullptr, Fill("The service is %s installed", IsServiceInstalled() ? "currently" : "not"),
                       caption, win::MB_OK);
      return true;
    }
    case ServiceCommand::Install:
      // An existing installation is removed first; the outcome is judged by InstallService alone.
      if (IsServiceInstalled()) RemoveService();
      if (InstallService()) Print(Fill("%s installed", name));
      else failed("%s failed to install. Error %d");
      return true;
    case ServiceCommand::Uninstall:
      // The result of the stop is ignored: removal is tried even if the service was not running.
      StopInstalledService();
      if (!IsServiceInstalled()) Print(Fill("%s is not installed", name));
      else if (RemoveService()) Print(Fill("%s removed. (You must delete the file (%s) yourself.)", name, ProgramPath()));
      else failed("Could not remove %s. Error %d");
      return true;
    case ServiceCommand::Reinstall:
      if (IsServiceInstalled()) RemoveService();
      // A failed installation ends here, so no start is attempted without a newly installed
      // service.
      if (!InstallService()) {
        failed("%s failed to install. Error %d");
        return true;
      }
      Print(Fill("%s installed", name));
      if (StartInstalledService()) {
        Print(Fill("%s started.", name));
      } else {
        // Comes before the message box so that the error code is still that of the failed start.
        failed("Could not start %s. Error %d");
        win::MessageBoxA(nullptr, "The service could not be started.  Please check configuration.", "", win::MB_OK);
      }
      return true;
    case ServiceCommand::Stop:
      if (StopInstalledService()) Print(Fill("%s stopped.", name));
      else failed("Could not stop %s. Error %d");
      return true;
  }
  return false;
}

}  // namespace agent
