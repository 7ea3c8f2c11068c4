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

// The other files of a service beside its channel: ".pid" (its running instance), ".end" (the exit
// code of an instance that ended without stopping).
std::string ServiceFile(const std::string& serviceName, const char* suffix);

// Writes a small record file whole: under a temporary name ("~", the file name, the writing thread)
// that is then renamed, so a reader sees the old record or the new one, never a part. False on failure.
bool WriteRecordFile(const std::string& hostPath, const std::string& text);

// The process of a service instance: its pid and start time, so a reused pid is not taken for it.
struct InstanceRecord {
  long pid = 0;
  unsigned long long startTime = 0;
};
bool WriteInstanceRecord(const std::string& serviceName, const InstanceRecord& record);
bool ReadInstanceRecord(const std::string& serviceName, InstanceRecord* record);
// True while the recorded process runs (it has not ended, and the pid is not another's now).
bool InstanceRuns(const InstanceRecord& record);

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
// ERROR_SERVICE_REQUEST_TIMEOUT when none comes (the service ended or is busy). The two halves
// apart: a request may be queued before the service process accepts the connection.
bool ExchangeChannel(int fd, const ChannelRequest& request, ChannelReply* reply, int timeoutMs);
bool SendChannelRequest(int fd, const ChannelRequest& request);
bool ReadChannelReply(int fd, ChannelReply* reply, int timeoutMs);

// The serving side: reads one request (waiting up to timeoutMs) and writes one reply.
bool ReadChannelRequest(int fd, ChannelRequest* request, int timeoutMs);
bool WriteChannelReply(int fd, const ChannelReply& reply);

}  // namespace win::detail
