// Lines meant for the logged-on user: at the end of a distribution's computer part the lines
// collected in WSAGENT.UTP become a distribution of their own in the user script WSAGENT.USR, and
// the application meter is told to run it. docs/user-side.md.
#pragma once

#include <string>

#include "agent/script/distribution_state.h"

namespace agent {

inline constexpr char kUserLinesFileName[] = "WSAGENT.UTP";
inline constexpr char kUserScriptFileName[] = "WSAGENT.USR";
inline constexpr char kUserMutexName[] = "WsAgentUsrMutex";
inline constexpr unsigned kUserMutexWaitMs = 2000;

// What StartUserDistribution did, for its caller's log and for tests.
struct UserDistributionOutcome {
  bool inserted = false;       // the user lines are now a distribution of WSAGENT.USR
  bool linesKept = false;      // WSAGENT.UTP is still there for a later attempt
  int notified = 0;            // NotifyUserContext's answer
};

// Moves the lines of WSAGENT.UTP (agent directory) into WSAGENT.USR as a new distribution
// (identifier, "Computer", the machine settings file, the name, "(Immediate)", no flags), under
// the user mutex (waited for at most 2000 ms; the insertion goes ahead without it), touches
// WSAGENT.USR so the meter sees a change, and tells the meter. WSAGENT.UTP is deleted only when
// its lines were inserted; otherwise they stay for the next attempt.
UserDistributionOutcome StartUserDistribution(const RunningDistribution& distribution);

// Tells the meter that a user distribution waits: NT "UserDist" over the pipe (1 delivered), the
// 95 family the copy-data word -2 to its window (the window's answer); 0 when nothing could be
// delivered.
int NotifyUserContext();

}  // namespace agent
