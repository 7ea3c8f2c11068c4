// StartUserDistribution and NotifyUserContext.
#include "agent/ui/user_distribution.h"

#include "agent/log/agent_log.h"
#include "agent/methods/file_op_context.h"
#include "agent/script/script_file.h"
#include "agent/state/agent_settings.h"
#include "agent/ui/meter_link.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/mutex.h"
#include "platform/systime.h"

namespace agent {

namespace {

// Passes waiting distribution lines to the logged-on user's side. StartUserDistribution waits on a
// named mutex, inserts the line file into the user script and restamps that script, then releases
// the mutex before it notifies the meter. The line file itself is the record of pending work
// between calls, and the notification goes out whether or not anything was inserted.
bool Exists(const std::string& path) { return win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

// A user script to insert into: an existing WSAGENT.USR, or a new one with an empty [Commands].
bool EnsureUserScript(const std::string& path) {
  if (Exists(path)) return true;
  // CREATE_NEW fails if the script has appeared since the check, so existing content is not
  // truncated.
  win::FileHandle file = win::CreateFile(path, win::GENERIC_WRITE, 0, win::CREATE_NEW);
  const std::string empty = "[Commands]\r\n";
  return file && win::WriteFile(file, empty.data(), empty.size());
}

void TouchNow(const std::string& path) {
  win::SYSTEMTIME now;
  win::GetSystemTime(&now);
  win::FILETIME stamp;
  // System time and file time are both UTC, so no zone conversion is needed; the null arguments
  // leave the creation and access times alone.
  if (win::SystemTimeToFileTime(now, &stamp)) win::SetFileTime(path, nullptr, nullptr, &stamp);
}

}  // namespace

UserDistributionOutcome StartUserDistribution(const RunningDistribution& distribution) {
  UserDistributionOutcome outcome;
  const std::string directory = AgentDirectory();
  const std::string userLines = directory + kUserLinesFileName;
  const std::string userScript = directory + kUserScriptFileName;
  win::HMUTEX mutex = win::CreateMutex(nullptr, false, kUserMutexName);
  const win::DWORD waited = mutex ? win::WaitForSingleObject(mutex, kUserMutexWaitMs) : win::WAIT_FAILED;
  // An abandoned mutex still passes to this thread and must be released; after a timeout it is not
  // owned and must not be.
  const bool owned = waited == win::WAIT_OBJECT_0 || waited == win::WAIT_ABANDONED;
  if (!distribution.name.empty() && Exists(userLines) && EnsureUserScript(userScript)) {
    DistributionHeader header;
    header.identifier = distribution.identifier;
    header.field3 = "Computer";
    header.field4 = Settings().machineFile;
    header.name = distribution.name;
    header.scheduleTime = "(Immediate)";
    FileOpContext ctx;
    outcome.inserted = InsertDistribution(ctx, userScript, userLines, header, 0);
  }
  if (Exists(userScript)) TouchNow(userScript);
  if (owned) win::ReleaseMutex(mutex);
  if (mutex) win::CloseHandle(mutex);
  // Lines that could not be inserted stay for the next attempt, instead of being lost.
  if (outcome.inserted) win::DeleteFile(userLines);
  // Looked up on disk, so a failed delete also counts as lines kept.
  outcome.linesKept = Exists(userLines);
  outcome.notified = NotifyUserContext();
  return outcome;
}

int NotifyUserContext() {
  if (OnWindowsNt()) {
    std::string reply;
    // The 8 leaves out the terminating zero, which ClientRequest adds; the reply text is ignored.
    return ClientRequest(kMeterPipeName, "UserDist", 8, &reply, kPipeReadPiece);
  }
  const long answer = SendToMeterWindow(kCopyDataUserDistribution, "");
  return answer < 0 ? 0 : static_cast<int>(answer);
}

}  // namespace agent
