// The status report of a distribution: one "StatusDatabase" call of the manager's batch object,
// queued in WSAGENT.QUE of the agent directory for the work queue to send.
#pragma once

#include <string>

#include "agent/script/distribution_state.h"

namespace agent {

// "Vantorix.NAS_Batch, StatusDatabase, " + name, identifier, network name (the branch name for a
// branch agent), node name, managerServer, outcome, 0, branch flag, joined by ", ", and a line feed.
std::string StatusReportLine(const RunningDistribution& d, const std::string& managerServer);

// Queues the report of the running distribution and clears its name, so that it is reported at
// most once. Nothing happens without a current name. A line the queue already holds (queued by a
// run that was cut off before it could record that) is not queued again. Errors are ignored.
void QueueStatusReport(const std::string& managerServer);

}  // namespace agent
