// Serving the requests of one partner connection on a listener.
#pragma once

#include <string>

namespace transport {

class ListenerCore;
class TlsChannel;

// Reads and answers requests until the partner closes, a frame is malformed (answered with 11,
// then closed), a password is wrong (answered with 6, then closed), the partner stays silent for
// the listener's time-out, or the listener stops.
void ServeRequests(ListenerCore& core, TlsChannel& channel, const std::string& peer);

}  // namespace transport
