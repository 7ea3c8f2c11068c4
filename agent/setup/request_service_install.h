// Asking the manager to install the agent service for a user without the right to do it.
#pragma once

#include <string>

namespace agent {

// Asks the manager at address over transportType to run method ("InstallServiceAgent") with
// "<computer name>,<programPath>" through the manager link's one-shot call (one busy answer waited
// out for 30 seconds). 0 when the manager accepted; 3 when it could not be reached or stayed busy,
// 1 otherwise (always 1 on the 95 family, without asking). The site key and the fixed link password
// come from the station's site file. Any answer but 0 logs message 4068.
int RequestServiceInstall(const std::string& transportType, const std::string& address, const std::string& method,
                          const std::string& programPath);

}  // namespace agent
