// The user distributions of WSAGENT.USR that the meter has not run yet: each line is run in the
// user's context with the agent's own script code (seals, method lines, the marking of done
// lines), under the user mutex. What each line did goes to apptally.log.
#pragma once

#include <string>

namespace apptally {

struct UserRunCount {
  int distributions = 0;
  int ran = 0;
  int failed = 0;
};

// agentDirectory ends with "\".
UserRunCount RunNewUserDistributions(const std::string& agentDirectory);

}  // namespace apptally
