// Replacements at the next system start.
#include "agent/undo/schedule_replace.h"

#include <atomic>

#include "agent/log/trace_log.h"
#include "platform/filesys.h"
#include "platform/sysinfo.h"

namespace agent {

namespace {

// Registers file replacements and deletions for the next system start, by a delayed move on the NT
// family or a WININIT.INI entry on the 95 family. The process-wide flag here is set by the NT path
// alone and stays set until ClearRestartReplacement.
std::atomic<bool> g_restartPending{false};

bool IsNtFamily() {
  win::OSVERSIONINFO version;
  return win::GetVersionEx(&version) && version.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
}

bool IsNul(const std::string& path) {
  return path.size() == 3 && (path[0] | 0x20) == 'n' && (path[1] | 0x20) == 'u' && (path[2] | 0x20) == 'l';
}

// Falls back to the path as given when there is no short form, as for a destination that does not
// exist yet.
std::string ShortFormOf(const std::string& path) {
  std::string shortPath;
  return win::GetShortPathName(path, &shortPath) ? shortPath : path;
}

}  // namespace

int ScheduleReplace(UndoEnvironment& env, const std::string& source, const std::string& destination) {
  // Decided before any mapping, because NUL is a marker for deletion and must not be resolved as a
  // path.
  const bool deletion = IsNul(destination);
  std::string from = source, to = destination;
  if (!env.ToLetter(&from) || (!deletion && !env.ToLetter(&to))) return 1;
  if (!IsNtFamily()) {
    if (win::AppendWininitRename(deletion ? "NUL" : ShortFormOf(to), ShortFormOf(from))) return 0;
    TraceLine("Undo: WININIT.INI [rename] not written for " + from + "\n");
    return 1;
  }
  // A refused move is never reported as scheduled: the file would stay and the change pass as done.
  if (!win::MoveFileEx(from, deletion ? std::string() : to,
                       win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_DELAY_UNTIL_REBOOT)) {
    TraceLine("Undo: delayed move of " + from + " not registered\n");
    return 1;
  }
  // Reached only after the move was accepted; the 95 family branch has returned by now.
  g_restartPending = true;
  return 0;
}

bool RestartReplacementPending() { return g_restartPending.load(); }
void ClearRestartReplacement() { g_restartPending = false; }

}  // namespace agent
