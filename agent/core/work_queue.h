// The agent's two work files in the agent directory: WSAGENT.QUE, the method calls owed to the
// manager, and WSAGENT.OEX, method lines run once and commented out. docs/work-queue.md.
#pragma once

#include <string>

#include "agent/link/manager_method.h"

namespace agent {

inline constexpr const char* kQueueFileName = "WSAGENT.QUE";
inline constexpr const char* kPendingMethodsFileName = "WSAGENT.OEX";

// Appends text to the file at a DOS path, creating it; a file error is ignored.
void AppendToFile(const std::string& path, const std::string& text);

// The password change acknowledgement line of the queue.
std::string ChangedPasswordLine(const std::string& computerNetworkName, const std::string& userNetworkName);

// Sends every line of the queue file through link (null: a link of its own, dropped at the end).
// A manager that cannot be reached, is busy or asks to try later (1, 2, 9) stops the send and the
// file is kept; so is a file whose link could not be made at all. A call refused otherwise logs
// 3047 and the send goes on. Each line answered (0, or refused and logged) is commented out with
// ";" in place at once, and ";" lines are not sent, so a kept file never sends a line twice. The
// file is deleted after a complete send. The send starts on a new endpoint when the link holds
// the failure of an earlier call, and a kept file drops the link.
void SendQueue(const std::string& path, ManagerEndpoint* link);

// Runs each sealed line of the file with the method executor and overwrites its first character
// with ";" in place; a line that is not sealed validly logs 3047 and is not run (but marked). A
// line whose result is MethodStop keeps its text and ends the run with the file kept; otherwise
// the file is deleted at the end.
void RunPendingMethods(const std::string& path);

}  // namespace agent
