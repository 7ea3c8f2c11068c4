// Asking the manager to install the agent service for a user without the right to do it.
#pragma once

#include <string>

namespace agent {

// Asks the manager at address over transportType to run method ("InstallServiceAgent") for the
// program at programPath. 0 when the manager accepted, 3 when it could not be reached or stayed busy,
// 1 otherwise (always 1 on the 95 family). Until the manager link exists this logs message 4068 and
// returns 1.
int RequestServiceInstall(const std::string& transportType, const std::string& address, const std::string& method,
                          const std::string& programPath);

}  // namespace agent
