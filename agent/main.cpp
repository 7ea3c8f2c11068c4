// The agent program: WinMain builds the service object, carries out a service command or runs the
// service (under the control manager, as a 95-family service process, or in the foreground).
#include <cstdio>
#include <string>

#include "agent/core/agent_service.h"
#include "agent/core/service_command.h"
#include "agent/log/agent_log.h"
#include "platform/filesys.h"
#include "platform/process.h"
#include "platform/usage.h"

namespace {

constexpr const char* kUsage =
    "usage: deskward [-D | -B | -i | -r | -u | -x | -v | agent switches]\n"
    "Runs in the station named by DESKWARD_STATION, installed there with `station install-program`.\n"
    "  -i   install the agent service (an installed one is removed first)\n"
    "  -r   reinstall the service and start it\n"
    "  -u   stop and remove the service\n"
    "  -x   stop the service\n"
    "  -v   show whether the service is installed\n"
    "  -D   run the agent in the foreground (SIGTERM ends it)\n"
    "  -B   run the work once and end\n"
    "  /I FILE, /N NAME, /C NAME, ...: the agent's own switches (docs/operator-guide.md)\n";

// An install registers the program's own DOS path as the service image, which must be a file of
// the station: a binary run from a host path outside it would leave an image the boot cannot start.
bool InstallableImage(const std::string& commandLine, const std::string& program) {
  const agent::ServiceCommand command = agent::FindServiceCommand(commandLine);
  if (command != agent::ServiceCommand::Install && command != agent::ServiceCommand::Reinstall) return true;
  if (win::GetFileAttributes(program) != win::INVALID_FILE_ATTRIBUTES) return true;
  std::fprintf(stderr,
               "deskward: %s is not a file of this station, so it cannot be installed as the service.\n"
               "  copy the program in with `station install-program HOSTFILE DOSPATH` and run that copy\n",
               program.c_str());
  return false;
}

// commandLine: the text after the program name. Returns the exit code.
int WinMain(const std::string& commandLine) {
  if (win::IsHelpRequest(commandLine, win::HelpSwitches::LongOnly)) return win::PrintUsage(kUsage);
  if (!win::RequireStation("deskward")) return 1;
  const std::string program = win::GetModuleFileName();
  if (!InstallableImage(commandLine, program)) return 1;
  // Lines the frame logs before the start-up sets the agent directory go beside the program.
  agent::SetAgentDirectory(program.substr(0, program.find_last_of('\\') + 1));
  agent::AgentService service;
  if (!service.ParseServiceCommand(commandLine)) service.StartDispatcher();
  return static_cast<int>(service.Status().dwWin32ExitCode);
}

}  // namespace

int main() { return WinMain(win::CommandLineTail(win::GetCommandLine())); }
