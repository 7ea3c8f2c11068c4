// The restart of a station: a detached host process does it, so that it outlives the services it
// stops (the caller among them).
#include "platform/shutdown.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/path.h"
#include "platform/posix/posix.h"
#include "platform/posix/process_spawn.h"
#include "platform/service.h"
#include "platform/station.h"
#include "platform/sysinfo.h"

namespace win {

namespace {

// Starts the host process that restarts the station, without waiting for it to finish. The two
// shutdown calls check their arguments and then meet in Restart, which lets the station's restart
// action decide: refuse fails, simulate runs the station tool, and other text goes to /bin/sh as a
// command. Success therefore means that the process was started, not that the restart is complete.
bool StartDetached(const std::string& hostProgram, const std::vector<std::string>& arguments) {
  detail::ProgramStart start;
  start.hostPath = hostProgram;
  start.dosPath = hostProgram;
  std::string line;
  for (const std::string& a : arguments) line += (line.empty() ? "" : " ") + QuoteArgument(a);
  start.commandLine = line;
  start.outputPath = StationPath("scm/restart.out");
  pid_t pid = 0;
  return detail::StartProgram(start, &pid);
}

bool Restart() {
  std::string err;
  const StationConfig* station = Station(&err);
  if (!station) return detail::Fail(ERROR_INVALID_FUNCTION);
  const std::string& action = station->restartAction;
  if (EqualNoCase(action, "refuse")) return detail::Fail(ERROR_PRIVILEGE_NOT_HELD);
  if (EqualNoCase(action, "simulate")) {
    const std::string tool = StationToolPath();
    if (tool.empty()) return detail::Fail(ERROR_FILE_NOT_FOUND);
    return StartDetached(tool, {tool, "--root", station->root, "restart"});
  }
  return StartDetached("/bin/sh", {"/bin/sh", "-c", action});
}

}  // namespace

std::string StationToolPath() {
  // A value set here wins over the PATH search and is returned without a test that it can be
  // executed.
  if (const char* set = std::getenv("DESKWARD_STATION_TOOL"); set && *set) return set;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry is skipped rather than taken as the current directory.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/station";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool ExitWindowsEx(unsigned flags, DWORD) {
  // The force bit is masked out, so a reboot passes with or without it; any other flag is refused.
  if ((flags & ~static_cast<unsigned>(EWX_FORCE)) != EWX_REBOOT) return detail::Fail(ERROR_NOT_SUPPORTED);
  return Restart();
}

bool InitiateSystemShutdown(const std::string& machine, const std::string&, DWORD, bool, bool rebootAfterShutdown) {
  const StationConfig* station = Station();
  if (station && station->family != Family::NT) return detail::Fail(ERROR_CALL_NOT_IMPLEMENTED);
  // "\\HOST" is reduced to "HOST" for the comparison, and an empty name means this machine.
  std::string self = machine;
  while (!self.empty() && self[0] == '\\') self.erase(0, 1);
  if (!self.empty() && station && !EqualNoCase(self, station->computerName)) return detail::Fail(ERROR_BAD_NETPATH);
  if (!rebootAfterShutdown) return detail::Fail(ERROR_NOT_SUPPORTED);
  return Restart();
}

}  // namespace win
