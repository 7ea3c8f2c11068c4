// RunWork: the body of the work thread.
#pragma once

#include <cstdint>

namespace agent {

// Runs the due distributions; for request 59 also the pending method lines and the password
// change acknowledgement; releases the agent's drives; clears the busy flag.
void RunWork(std::uint32_t request);

}  // namespace agent
