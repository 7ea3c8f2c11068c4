// Serving the requests of one partner connection on a listener.
#pragma once

#include <cstdint>
#include <string>

namespace transport {

class ListenerCore;
class TlsChannel;

// Reads and answers requests until the partner closes, a frame is malformed (answered with 11,
// then closed), a password is wrong (answered with 6, then closed), the partner stays silent for
// the listener's time-out, misses a deadline, or the listener stops. peer is the partner's
// address with its port (for handlers), host without it (for refusals); id names the connection
// to the listener, which keeps its deadlines and admits it at its first accepted request.
void ServeRequests(ListenerCore& core, TlsChannel& channel, const std::string& peer, const std::string& host,
                   std::uint64_t id);

}  // namespace transport
