// Sequenced-packet sockets for pipes and windows. A socket path longer than sun_path is reached
// through /proc/self/fd of its directory, so a deep station root still works.
#include "platform/posix/pipe_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace win::detail {

namespace {

// Fills addr for hostPath; *dirFd is the directory's descriptor when a long path needs it.
bool MakeAddress(const std::string& hostPath, sockaddr_un* addr, int* dirFd) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string path = hostPath;
  *dirFd = -1;
  // A path that exactly fills sun_path has no room for its terminating null, hence >=. With
  // Linux's 108-byte field, 107 characters still go in directly and 108 take the detour.
  if (path.size() >= sizeof addr->sun_path) {
    const size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos) {
      errno = ENAMETOOLONG;
      return false;
    }
    *dirFd = ::open(hostPath.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*dirFd < 0) return false;
    // This path resolves only while *dirFd is open, so the caller closes it after bind or connect,
    // not before.
    path = "/proc/self/fd/" + std::to_string(*dirFd) + hostPath.substr(slash);
    if (path.size() >= sizeof addr->sun_path) {
      ::close(*dirFd);
      *dirFd = -1;
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Used on failure paths, where the caller still has to read the errno of the call that failed, and
// close could overwrite it.
void CloseKeepingErrno(int fd) {
  if (fd < 0) return;
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

std::string HashedName(const std::string& name) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : name) {
    h ^= static_cast<unsigned char>(std::toupper(c));
    h *= 1099511628211ull;
  }
  // 16 hex digits and the terminating null; %016llx pads with zeros, so the length is the same for
  // every name.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

int ListenSeqPacket(const std::string& hostPath) {
  sockaddr_un addr;
  int dirFd = -1;
  if (!MakeAddress(hostPath, &addr, &dirFd)) return -1;
  ::unlink(hostPath.c_str());
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  // The whole structure is passed as the length, which works because MakeAddress zeroed it and the
  // path ends in a null.
  if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)) {
    CloseKeepingErrno(fd);
    fd = -1;
  }
  CloseKeepingErrno(dirFd);
  return fd;
}

int ConnectSeqPacket(const std::string& hostPath) {
  sockaddr_un addr;
  int dirFd = -1;
  if (!MakeAddress(hostPath, &addr, &dirFd)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      CloseKeepingErrno(fd);
      fd = -1;
    }
  }
  CloseKeepingErrno(dirFd);
  return fd;
}

bool SendMessageBytes(int fd, const std::string& bytes) {
  ssize_t n;
  // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that would end the process;
  // WriteFile reports that as ERROR_NO_DATA.
  while ((n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(bytes.size());
}

bool ReceiveMessageBytes(int fd, std::string* bytes) {
  ssize_t size;
  // Peeking with MSG_TRUNC returns the full length of the next packet and leaves it queued, so the
  // buffer can be sized before the real read.
  while ((size = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC)) < 0 && errno == EINTR) {
  }
  // Zero means the peer has closed. An empty packet would look the same, and WriteFile returns
  // early for size 0 without sending one.
  if (size <= 0) return false;
  bytes->assign(static_cast<size_t>(size), '\0');
  ssize_t n;
  while ((n = ::recv(fd, bytes->data(), bytes->size(), 0)) < 0 && errno == EINTR) {
  }
  return n == size;
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  while ((rc = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  // A hangup also makes poll return a positive count, so true does not promise a message: the next
  // receive may report the end.
  return rc > 0;
}

}  // namespace win::detail
