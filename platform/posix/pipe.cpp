// Named pipes: pipes/<hash>.sock is the server's listening socket, pipes/<hash>.lock (held with
// flock while the name is served) keeps a second process from serving the same name. Every
// connection is one client; each message of the pipe is one packet, kept whole on the reading
// side so that a short buffer takes it in pieces.
#include "platform/pipe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/path.h"
#include "platform/posix/pipe_socket.h"
#include "platform/posix/posix.h"
#include "platform/station.h"

namespace win {

namespace {

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";

// The listening side of one name in this process, shared by its instances.
struct PipeListener {
  std::string key;
  pid_t ownerPid = 0;  // a forked child does not serve its parent's pipes
  int fd = -1;
  int lockFd = -1;
  std::string socketPath;
  ~PipeListener() {
    ::unlink(socketPath.c_str());
    if (fd >= 0) ::close(fd);
    if (lockFd >= 0) ::close(lockFd);
  }
};

std::mutex g_listenersLock;
std::map<std::string, std::weak_ptr<PipeListener>> g_listeners;

bool IsPipeName(const std::string& name) {
  const size_t n = sizeof kPipePrefix - 1;
  return name.size() > n && EqualNoCase(name.substr(0, n), kPipePrefix) &&
         name.find('\\', n) == std::string::npos;
}

std::string PipeStem(const std::string& name) { return StationPath("pipes/" + detail::HashedName(name)); }

// The listener of the name in this process, made when there is none; null with the last error.
std::shared_ptr<PipeListener> ListenerFor(const std::string& name) {
  const std::string key = detail::HashedName(name);
  std::lock_guard<std::mutex> guard(g_listenersLock);
  if (auto live = g_listeners[key].lock(); live && live->ownerPid == ::getpid()) return live;
  ::mkdir(StationPath("pipes").c_str(), 0777);
  auto made = std::make_shared<PipeListener>();
  made->key = key;
  made->ownerPid = ::getpid();
  made->lockFd = ::open((PipeStem(name) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (made->lockFd < 0) {
    detail::FailWithErrno(errno);
    return nullptr;
  }
  if (::flock(made->lockFd, LOCK_EX | LOCK_NB) != 0) {
    detail::Fail(errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : detail::ErrnoToWin(errno));
    return nullptr;
  }
  made->socketPath = PipeStem(name) + ".sock";
  made->fd = detail::ListenSeqPacket(made->socketPath);
  if (made->fd < 0) {
    detail::FailWithErrno(errno);
    made->socketPath.clear();
    return nullptr;
  }
  g_listeners[key] = made;
  return made;
}

}  // namespace

struct PipeObject {
  std::shared_ptr<PipeListener> listener;  // set for a server instance
  int fd = -1;                             // the connection; -1 for an instance without client
  bool messageRead = false;
  std::string pending;                     // the unread rest of the current message
  size_t pendingAt = 0;
  ~PipeObject() {
    if (fd >= 0) ::close(fd);
  }
};

HPIPE CreateNamedPipeA(const std::string& name, DWORD, DWORD pipeMode, DWORD, DWORD, DWORD, DWORD, const void*) {
  if (!IsPipeName(name)) {
    detail::Fail(ERROR_INVALID_NAME);
    return INVALID_PIPE_HANDLE;
  }
  std::shared_ptr<PipeListener> listener = ListenerFor(name);
  if (!listener) return INVALID_PIPE_HANDLE;
  auto* pipe = new PipeObject;
  pipe->listener = std::move(listener);
  pipe->messageRead = (pipeMode & PIPE_READMODE_MESSAGE) != 0;
  SetLastError(ERROR_SUCCESS);
  return pipe;
}

bool ConnectNamedPipe(HPIPE pipe, void*) {
  if (!pipe || !pipe->listener) return detail::Fail(ERROR_INVALID_HANDLE);
  if (pipe->fd >= 0) return detail::Fail(ERROR_PIPE_CONNECTED);
  int fd;
  while ((fd = ::accept4(pipe->listener->fd, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return detail::FailWithErrno(errno);
  pipe->fd = fd;
  pipe->pending.clear();
  pipe->pendingAt = 0;
  return true;
}

bool DisconnectNamedPipe(HPIPE pipe) {
  if (!pipe || !pipe->listener) return detail::Fail(ERROR_INVALID_HANDLE);
  if (pipe->fd >= 0) ::close(pipe->fd);
  pipe->fd = -1;
  pipe->pending.clear();
  pipe->pendingAt = 0;
  return true;
}

HPIPE CreateFileA(const std::string& pipeName, DWORD, DWORD, DWORD disposition) {
  if (!IsPipeName(pipeName)) {
    detail::Fail(ERROR_INVALID_NAME);
    return INVALID_PIPE_HANDLE;
  }
  if (disposition != PIPE_OPEN_EXISTING) {
    detail::Fail(ERROR_INVALID_PARAMETER);
    return INVALID_PIPE_HANDLE;
  }
  const int fd = detail::ConnectSeqPacket(PipeStem(pipeName) + ".sock");
  if (fd < 0) {
    // A socket file without a server is a name nobody serves.
    detail::Fail(errno == ENOENT || errno == ECONNREFUSED ? ERROR_FILE_NOT_FOUND : detail::ErrnoToWin(errno));
    return INVALID_PIPE_HANDLE;
  }
  auto* pipe = new PipeObject;
  pipe->fd = fd;
  SetLastError(ERROR_SUCCESS);
  return pipe;
}

bool SetNamedPipeHandleState(HPIPE pipe, const DWORD* mode, const DWORD* maxCollection, const DWORD* timeout) {
  if (!pipe) return detail::Fail(ERROR_INVALID_HANDLE);
  if (maxCollection || timeout) return detail::Fail(ERROR_INVALID_PARAMETER);
  if (mode) pipe->messageRead = (*mode & PIPE_READMODE_MESSAGE) != 0;
  return true;
}

bool WriteFile(HPIPE pipe, const void* buffer, DWORD size, DWORD* written, void*) {
  if (written) *written = 0;
  if (!pipe) return detail::Fail(ERROR_INVALID_HANDLE);
  if (pipe->fd < 0) return detail::Fail(ERROR_PIPE_NOT_CONNECTED);
  if (size == 0) return true;
  if (!detail::SendMessageBytes(pipe->fd, std::string(static_cast<const char*>(buffer), size)))
    return detail::Fail(errno == EPIPE || errno == ECONNRESET ? ERROR_NO_DATA : detail::ErrnoToWin(errno));
  if (written) *written = size;
  return true;
}

bool ReadFile(HPIPE pipe, void* buffer, DWORD size, DWORD* read, void*) {
  if (read) *read = 0;
  if (!pipe) return detail::Fail(ERROR_INVALID_HANDLE);
  if (pipe->fd < 0) return detail::Fail(ERROR_PIPE_NOT_CONNECTED);
  if (pipe->pendingAt >= pipe->pending.size()) {
    pipe->pending.clear();
    pipe->pendingAt = 0;
    if (!detail::ReceiveMessageBytes(pipe->fd, &pipe->pending)) return detail::Fail(ERROR_BROKEN_PIPE);
  }
  const size_t left = pipe->pending.size() - pipe->pendingAt;
  const size_t n = std::min<size_t>(left, size);
  std::memcpy(buffer, pipe->pending.data() + pipe->pendingAt, n);
  pipe->pendingAt += n;
  if (read) *read = static_cast<DWORD>(n);
  if (n < left && pipe->messageRead) return detail::Fail(ERROR_MORE_DATA);
  return true;
}

bool CloseHandle(HPIPE pipe) {
  if (!pipe) return detail::Fail(ERROR_INVALID_HANDLE);
  std::shared_ptr<PipeListener> listener = std::move(pipe->listener);
  delete pipe;
  if (listener) {
    std::lock_guard<std::mutex> guard(g_listenersLock);
    const std::string key = listener->key;
    listener.reset();
    auto it = g_listeners.find(key);
    if (it != g_listeners.end() && it->second.expired()) g_listeners.erase(it);
  }
  return true;
}

}  // namespace win
