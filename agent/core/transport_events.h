// OnTransportEvent: the listener's event callback, the manager's only way to reach the agent.
#pragma once

#include <cstdint>

namespace agent {

// event: 1 connect (or a listener problem), 38 run now, 41 status enquiry, 43 purge, 59 password
// changed, 128 backups, 130 undo script, 133 restart replacement. pointer: the listener endpoint,
// or for 128, 130 and 133 the event's text. Returns what goes back to the partner with the status
// the callback leaves in the endpoint.
int OnTransportEvent(std::uint32_t event, void* pointer);

}  // namespace agent
