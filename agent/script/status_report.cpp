// Queuing the status report.
#include "agent/script/status_report.h"

#include "agent/script/script_line.h"
#include "agent/state/agent_settings.h"
#include "platform/file.h"

namespace agent {

namespace {

// The word may stand anywhere in the agent type, in either case.
bool IsBranchAgent() { return UpperCase(Settings().agentType).find("BRANCH") != std::string::npos; }

std::string QueueText(const std::string& path) {
  win::FileHandle file = win::CreateFile(path, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                         win::OPEN_EXISTING);
  std::string text;
  // A queue that cannot be opened reads as empty, so QueueStatusReport finds no duplicate and goes
  // on to append.
  if (!file) return text;
  char block[4096];
  size_t done = 0;
  while (win::ReadFile(file, block, sizeof block, &done) && done > 0) text.append(block, done);
  return text;
}

}  // namespace

std::string StatusReportLine(const RunningDistribution& d, const std::string& managerServer) {
  const AgentSettings& s = Settings();
  // Decides two fields together: which name is sent and the closing 1 or 0.
  const bool branch = IsBranchAgent();
  return std::string("Vantorix.NAS_Batch, StatusDatabase, ") + d.name + ", " + d.identifier + ", " +
         (branch ? s.branchName : s.networkName) + ", " + s.nodeName + ", " + managerServer + ", " +
         std::to_string(d.outcome) + ", 0, " + (branch ? "1" : "0") + "\n";
}

void QueueStatusReport(const std::string& managerServer) {
  RunningDistribution& d = TheDistribution();
  if (d.name.empty()) return;
  // Built before the name is cleared, because d refers to the shared distribution and the line
  // contains that name. The name stays cleared even if the append below fails.
  const std::string line = StatusReportLine(d, managerServer);
  d.name.clear();
  const std::string path = Settings().agentDirectory + "WSAGENT.QUE";
  const std::string queued = QueueText(path);
  // Matches whole lines only: line ends in a line feed, and it must follow another line feed or
  // open the queue. The same text at the tail of a longer line does not count.
  if (queued == line || queued.find("\n" + line) != std::string::npos || queued.rfind(line, 0) == 0) return;
  win::FileHandle file = win::CreateFile(path, win::GENERIC_WRITE, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                         win::OPEN_ALWAYS);
  if (file) win::AppendFile(file, line.data(), line.size());
}

}  // namespace agent
