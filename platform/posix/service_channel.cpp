// The control channel of a service: socket paths, the start lock and the request/reply frames.
#include "platform/posix/service_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/posix/process_spawn.h"
#include "platform/registry.h"
#include "platform/station.h"

namespace win::detail {

namespace {

// Carries requests and replies between clients and a service process, and keeps the small files
// beside the socket. All paths of a service share one stem: a 64-bit hash of its folded name in 16
// hex digits, so spelling does not matter and the length is fixed. A client connects, sends one
// frame and waits for one reply; the service side reads and writes the mirror image. The socket
// keeps message boundaries, so frames carry no length and are checked by size. ChannelLock orders
// the steps that create or remove these files.
std::string ChannelStem(const std::string& serviceName) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : FoldRegistryName(serviceName)) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return StationPath("scm/" + std::string(text));
}

bool MakeAddress(const std::string& serviceName, sockaddr_un* addr) {
  std::string path = ChannelPath(serviceName);
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The terminating NUL has to fit as well. With the 108 bytes Linux provides, a path of 107
  // characters is accepted and one of 108 is refused.
  if (path.size() >= sizeof addr->sun_path) return Fail(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A peer that hangs up also counts as readable. The receive that follows then comes up short, so a
// dead service is noticed at once and not after the whole timeout.
bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  while ((rc = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  return rc > 0;
}

constexpr size_t kStatusWords = 7;
constexpr size_t kMaxFrame = 64 * 1024;

// The order of the fields is the wire format and must match FromWords index by index; a change to
// one needs the same change to the other and to kStatusWords.
void ToWords(const SERVICE_STATUS& s, std::uint32_t* w) {
  const DWORD fields[kStatusWords] = {s.dwServiceType,   s.dwCurrentState,           s.dwControlsAccepted,
                                      s.dwWin32ExitCode, s.dwServiceSpecificExitCode, s.dwCheckPoint,
                                      s.dwWaitHint};
  std::memcpy(w, fields, sizeof fields);
}

SERVICE_STATUS FromWords(const std::uint32_t* w) {
  SERVICE_STATUS s;
  s.dwServiceType = w[0];
  s.dwCurrentState = w[1];
  s.dwControlsAccepted = w[2];
  s.dwWin32ExitCode = w[3];
  s.dwServiceSpecificExitCode = w[4];
  s.dwCheckPoint = w[5];
  s.dwWaitHint = w[6];
  return s;
}

}  // namespace

std::string ChannelPath(const std::string& serviceName) { return ChannelStem(serviceName) + ".sock"; }

std::string ServiceFile(const std::string& serviceName, const char* suffix) { return ChannelStem(serviceName) + suffix; }

bool WriteRecordFile(const std::string& hostPath, const std::string& text) {
  // Without a slash, npos + 1 wraps to 0 and the whole path is the file name.
  const size_t slash = hostPath.find_last_of('/') + 1;
  // The temporary file lies in the same directory, since a rename replaces atomically only within
  // one file system. For thread 41, scm/ab.pid is written as scm/~ab.pid.41.
  const std::string temp = hostPath.substr(0, slash) + "~" + hostPath.substr(slash) + "." + std::to_string(::gettid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return FailWithErrno(errno);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The file is closed even after a failed write, and an error reported by close also prevents the
  // rename.
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), hostPath.c_str()) == 0) return true;
  int err = errno;
  ::unlink(temp.c_str());
  return FailWithErrno(err);
}

bool WriteInstanceRecord(const std::string& serviceName, const InstanceRecord& record) {
  return WriteRecordFile(ServiceFile(serviceName, ".pid"),
                         std::to_string(record.pid) + " " + std::to_string(record.startTime) + "\n");
}

bool ReadInstanceRecord(const std::string& serviceName, InstanceRecord* record) {
  std::ifstream in(ServiceFile(serviceName, ".pid"));
  // Both numbers must parse and the pid must be positive; a missing, empty or cut-off file counts
  // as no record.
  return static_cast<bool>(in >> record->pid >> record->startTime) && record->pid > 0;
}

bool InstanceRuns(const InstanceRecord& record) {
  unsigned long long now = 0;
  // If pid 500 was recorded with start time 9000 and a process 500 now reports 12000, the pid has
  // been reused and the instance is gone.
  return ProcessStartTime(static_cast<pid_t>(record.pid), &now) && now == record.startTime;
}

ChannelLock::ChannelLock(const std::string& serviceName) {
  // Each lock opens the file anew, so flock also excludes other threads of this process. O_CLOEXEC
  // matters because StartServiceA launches the service while holding the lock; an inherited
  // descriptor would keep it locked. The file has to stay in place: after an unlink, a newcomer
  // would lock a different file.
  m_fd = ::open((ChannelStem(serviceName) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (m_fd >= 0) {
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

ChannelLock::~ChannelLock() {
  // Closing the descriptor releases the lock.
  if (m_fd >= 0) ::close(m_fd);
}

int ListenChannel(const std::string& serviceName) {
  sockaddr_un addr;
  if (!MakeAddress(serviceName, &addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return FailWithErrno(errno), -1;
  ::unlink(addr.sun_path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    int err = errno;
    ::close(fd);
    return FailWithErrno(err), -1;
  }
  return fd;
}

int ConnectChannel(const std::string& serviceName) {
  sockaddr_un addr;
  if (!MakeAddress(serviceName, &addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return FailWithErrno(errno), -1;
  int rc;
  while ((rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    ::close(fd);
    // Any failed connect, whether the file is missing or nobody listens, is reported as not
    // active. AskService depends on this code to decide whether to look for a dead instance.
    Fail(ERROR_SERVICE_NOT_ACTIVE);
    return -1;
  }
  return fd;
}

bool SendChannelRequest(int fd, const ChannelRequest& request) {
  // Layout: four bytes of op, four of control, then the arguments up to the end of the frame.
  // Arguments of 5 bytes make a frame of 13.
  std::vector<char> frame(8 + request.arguments.size());
  std::uint32_t head[2] = {static_cast<std::uint32_t>(request.op), request.control};
  std::memcpy(frame.data(), head, sizeof head);
  std::memcpy(frame.data() + 8, request.arguments.data(), request.arguments.size());
  // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
  // process.
  if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
    return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
  return true;
}

bool ExchangeChannel(int fd, const ChannelRequest& request, ChannelReply* reply, int timeoutMs) {
  return SendChannelRequest(fd, request) && ReadChannelReply(fd, reply, timeoutMs);
}

bool ReadChannelReply(int fd, ChannelReply* reply, int timeoutMs) {
  std::uint32_t words[1 + kStatusWords];
  // A reply is one error word and seven status words, 32 bytes in all; any other size is treated
  // like no reply.
  if (!WaitReadable(fd, timeoutMs) || ::recv(fd, words, sizeof words, 0) != static_cast<ssize_t>(sizeof words))
    return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
  reply->error = words[0];
  reply->status = FromWords(words + 1);
  return true;
}

bool ReadChannelRequest(int fd, ChannelRequest* request, int timeoutMs) {
  std::vector<char> frame(kMaxFrame);
  if (!WaitReadable(fd, timeoutMs)) return false;
  ssize_t n = ::recv(fd, frame.data(), frame.size(), 0);
  // Covers a receive error (-1) and a closed peer (0) as well as a frame too short for its head.
  // Exactly 8 bytes is valid and means no arguments.
  if (n < 8) return false;
  std::uint32_t head[2];
  std::memcpy(head, frame.data(), sizeof head);
  request->op = static_cast<ChannelOp>(head[0]);
  request->control = head[1];
  request->arguments.assign(frame.data() + 8, static_cast<size_t>(n) - 8);
  return true;
}

bool WriteChannelReply(int fd, const ChannelReply& reply) {
  std::uint32_t words[1 + kStatusWords];
  words[0] = reply.error;
  ToWords(reply.status, words + 1);
  return ::send(fd, words, sizeof words, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof words);
}

}  // namespace win::detail
