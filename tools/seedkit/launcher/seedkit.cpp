// The launcher's steps, in the order a run takes them.
#include "tools/seedkit/launcher/seedkit.h"

#include "agent/log/agent_log.h"
#include "agent/log/message_catalogue.h"
#include "platform/drive.h"
#include "platform/module.h"
#include "tools/seedkit/launcher/launch_commands.h"
#include "tools/seedkit/launcher/launch_request.h"

namespace resources {
std::string_view Catalogue_seedkit();
}

namespace seedkit {

namespace {

// String resources are loaded into buffers of these sizes, terminator included.
constexpr size_t kFormatBuffer = 128;
constexpr size_t kCaptionBuffer = 64;

std::string_view SeedkitString(unsigned number, size_t buffer) {
  static const agent::MessageCatalogue catalogue(resources::Catalogue_seedkit());
  return catalogue.Text(number).substr(0, buffer - 1);
}

std::string TakeSavedCommandLine(SeedkitSystem& system) {
  std::string saved = system.ReadSavedCommandLine();
  // One-shot: the next run without arguments must not see the same line again.
  std::string path = SavedCommandLinePath(system.WindowsDirectory());
  if (!path.empty()) system.DeleteFile(path);
  return saved;
}

void ServiceStep(const char* serviceName, const std::string& programDirectory, SeedkitSystem& system) {
  if (system.IsWindowsNt() && !system.StopService(serviceName)) return;
  system.StartProgram(HookCommand(programDirectory));
}

void StartMeter(SeedkitSystem& system) {
  unsigned previous = system.SetErrorMode(win::SEM_NOOPENFILEERRORBOX);
  system.StartProgram(kMeterCommand);
  system.SetErrorMode(previous);
}

void EnterDirectory(const std::string& dir, SeedkitSystem& system) {
  system.ChangeDirectory(dir);
  if (dir.empty()) return;
  char drive = dir[0];
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
  if (drive >= 'A' && drive <= 'Z') system.ChangeDrive(drive);
}

}  // namespace

std::string StartErrorText(std::string_view agentCommand) {
  // The text is not cut to a fixed buffer: the whole command is shown, however long.
  return agent::FormatMessageText(SeedkitString(1002, kFormatBuffer) /* "Error: Unable to run %s." */,
                                  agentCommand);
}

std::string StartErrorCaption() {
  return std::string(SeedkitString(1, kCaptionBuffer) /* "Vantorix Agent Installation" */);
}

int RunSeedkit(std::string_view commandLine, SeedkitSystem& system) {
  const std::string programDirectory = ProgramDirectory(system.ModuleFileName());
  if (system.DriveType(programDirectory.substr(0, 3)) == win::DRIVE_REMOVABLE && !SkipsSetupHandOver(commandLine)) {
    system.StartProgram(SetupCommand(programDirectory, commandLine));
    return 0;
  }
  LaunchRequest request = ParseLaunchRequest(commandLine);
  if (request.useSavedCommandLine) request.arguments = TakeSavedCommandLine(system);
  for (const char* serviceName : kServiceNames) ServiceStep(serviceName, programDirectory, system);
  StartMeter(system);
  std::string agentCommand;
  if (request.xMode) {
    EnterDirectory(request.directory, system);
    agentCommand = kAgentProgram;
  } else {
    agentCommand = AgentCommand(programDirectory, request.arguments);
  }
  if (system.StartProgram(agentCommand) < 32) system.ShowError(StartErrorText(agentCommand), StartErrorCaption());
  return 0;
}

}  // namespace seedkit
