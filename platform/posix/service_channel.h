// Private to the POSIX family: a service's control channel, a SOCK_SEQPACKET socket in scm/.
#pragma once

#include <cstdint>
#include <string>

#include "platform/service.h"

namespace win::detail {

enum class ChannelOp : std::uint32_t { Start = 1, Query = 2, Control = 3 };

struct ChannelRequest {
  ChannelOp op = ChannelOp::Query;
  std::uint32_t control = 0;
  std::string arguments;  // Start: the ServiceMain arguments after the name, each ended by '\0'
};

struct ChannelReply {
  std::uint32_t error = 0;  // a Windows error, 0 when the request was carried out
  SERVICE_STATUS status;
};

// scm/<hash of the upper-cased name>.sock and .lock of the station (short enough for a socket address).
std::string ChannelPath(const std::string& serviceName);

// Serialises the start of a service against another start and the end of its dispatcher.
class ChannelLock {
 public:
  explicit ChannelLock(const std::string& serviceName);
  ~ChannelLock();
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;

 private:
  int m_fd = -1;
};

// A new listening socket at the channel path (a stale one is replaced); -1 with the last error.
int ListenChannel(const std::string& serviceName);

// Connects to a service's channel; -1 with ERROR_SERVICE_NOT_ACTIVE when no process listens.
int ConnectChannel(const std::string& serviceName);

// Sends a request on a connected socket and waits up to timeoutMs for the reply; false with
// ERROR_SERVICE_REQUEST_TIMEOUT when none comes (the service ended or is busy).
bool ExchangeChannel(int fd, const ChannelRequest& request, ChannelReply* reply, int timeoutMs);

// The serving side: reads one request (waiting up to timeoutMs) and writes one reply.
bool ReadChannelRequest(int fd, ChannelRequest* request, int timeoutMs);
bool WriteChannelReply(int fd, const ChannelReply& reply);

}  // namespace win::detail
