// The agent program: WinMain builds the service object, carries out a service command or runs the
// service (under the control manager, as a 95-family service process, or in the foreground).
#include <string>

#include "agent/core/agent_service.h"
#include "agent/log/agent_log.h"
#include "platform/filesys.h"
#include "platform/process.h"

namespace {

// commandLine: the text after the program name. Returns the exit code.
int WinMain(const std::string& commandLine) {
  const std::string program = win::GetModuleFileName();
  // Lines the frame logs before the start-up sets the agent directory go beside the program.
  agent::SetAgentDirectory(program.substr(0, program.find_last_of('\\') + 1));
  agent::AgentService service;
  if (!service.ParseServiceCommand(commandLine)) service.StartDispatcher();
  return static_cast<int>(service.Status().dwWin32ExitCode);
}

}  // namespace

int main() { return WinMain(win::CommandLineTail(win::GetCommandLine())); }
