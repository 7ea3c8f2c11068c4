// Top-level windows: each window a process makes listens at windows/<hash of title>-<pid>-<n>.sock.
// A request is one packet: "Q" asks for the enabled flag and the title ("1" or "0", then the
// title); "M" carries a WM_COPYDATA (message, wParam, data word, then the data) and is answered
// with the procedure's 8-byte result once the owner thread has run it.
#include "platform/window.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "platform/posix/pipe_socket.h"
#include "platform/posix/posix.h"
#include "platform/posix/sent_messages.h"
#include "platform/process.h"
#include "platform/station.h"

namespace win {

// Gives each local window a socket and a server thread, so that other processes can find it, ask
// for its state and send it data. CreateTopLevelWindow opens the socket, enters the window in
// g_localWindows and starts ServerLoop, which hands each connection to Serve. FindWindowA looks
// through the socket directory and returns a handle that holds just a path when the window belongs
// to another process. Calls on such a handle go through Ask, while calls on a local one act on the
// struct directly. Either way a message ends in CallOnOwnerThread, so the procedure runs on the
// thread that created the window.
struct HWND__ {
  bool local = false;
  pid_t ownerPid = 0;  // a forked child finds its parent's windows in its copy of the tables
  std::string socketPath;
  // The rest is a local window's.
  std::string title;
  WNDPROC procedure;
  DWORD ownerThread = 0;
  std::atomic<bool> enabled{true};
  std::atomic<bool> closing{false};
  int listenFd = -1;
  int wakeFds[2] = {-1, -1};
  std::thread server;
};

namespace {

// Travels as raw memory right after the "M", padding included, so both ends must agree on layout
// and byte order.
struct Header {
  std::uint32_t message;
  std::uint64_t wParam;
  std::uint64_t dwData;
};

std::mutex g_windowsLock;
std::map<std::string, HWND> g_localWindows;   // by socket path
std::map<std::string, HWND> g_remoteHandles;  // by socket path; kept for the process's life
std::atomic<unsigned> g_windowCounter{0};

std::string WindowsDir() { return StationPath("windows"); }

// The answer of a sent message, shared by the waiting sender and the owner thread's run of it.
struct SentCall {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;  // the sender gave up: the window went away before the owner ran it
  LPARAM result = 0;
};

// Runs the procedure on the owner thread and waits; 0 when the window goes away first.
LPARAM CallOnOwnerThread(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Queuing to the own thread would wait for a call that this thread itself has to run, so it
  // calls directly.
  if (GetCurrentThreadId() == window->ownerThread) return window->procedure(window, message, wParam, lParam);
  // Shared ownership keeps the state alive for a queued run that starts after the sender has given
  // up and returned.
  auto call = std::make_shared<SentCall>();
  WNDPROC procedure = window->procedure;
  detail::SendToThread(window->ownerThread, [call, procedure, window, message, wParam, lParam] {
    {
      std::lock_guard<std::mutex> guard(call->lock);
      if (call->abandoned) return;
    }
    // The sender waits until finished is set, so lParam stays valid during the call.
    const LPARAM result = procedure(window, message, wParam, lParam);
    std::lock_guard<std::mutex> guard(call->lock);
    call->result = result;
    call->finished = true;
    call->done.notify_all();
  });
  std::unique_lock<std::mutex> guard(call->lock);
  while (!call->finished) {
    if (window->closing.load()) {
      call->abandoned = true;
      return 0;
    }
    // DestroyWindow sets closing without notifying done, so the wait must end by itself now and
    // then to see it.
    call->done.wait_for(guard, std::chrono::milliseconds(100));
  }
  return call->result;
}

std::string Encode(const Header& h) { return std::string(reinterpret_cast<const char*>(&h), sizeof h); }

void Serve(HWND window, int connection) {
  std::string request;
  if (!detail::ReceiveMessageBytes(connection, &request) || request.empty()) return;
  if (request[0] == 'Q') {
    detail::SendMessageBytes(connection, std::string(window->enabled.load() ? "1" : "0") + window->title);
    return;
  }
  if (request[0] != 'M' || request.size() < 1 + sizeof(Header)) return;
  Header h;
  // The header starts at offset 1, which is not aligned for its fields, so it is copied out; the
  // size test above ensures that all its bytes are there.
  std::memcpy(&h, request.data() + 1, sizeof h);
  COPYDATASTRUCT data;
  data.dwData = static_cast<std::uintptr_t>(h.dwData);
  const std::string bytes = request.substr(1 + sizeof h);
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = bytes.empty() ? nullptr : bytes.data();
  const std::int64_t result =
      CallOnOwnerThread(window, h.message, static_cast<WPARAM>(h.wParam), reinterpret_cast<LPARAM>(&data));
  detail::SendMessageBytes(connection, std::string(reinterpret_cast<const char*>(&result), sizeof result));
}

void ServerLoop(HWND window) {
  while (!window->closing.load()) {
    pollfd p[2] = {{window->listenFd, POLLIN, 0}, {window->wakeFds[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the socket, so a closing window takes no further connection.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int connection = ::accept4(window->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Serve(window, connection);
    ::close(connection);
  }
}

// Asks a window's socket; false when nobody answers there.
bool Ask(const std::string& socketPath, const std::string& request, std::string* answer) {
  const int fd = detail::ConnectSeqPacket(socketPath);
  if (fd < 0) return false;
  const bool ok = detail::SendMessageBytes(fd, request) && detail::ReceiveMessageBytes(fd, answer);
  ::close(fd);
  return ok;
}

HWND RemoteHandle(const std::string& socketPath) {
  std::lock_guard<std::mutex> guard(g_windowsLock);
  auto local = g_localWindows.find(socketPath);
  // After a fork the copied table still names the parent's windows, but their server threads do
  // not run in the child, so these get a remote handle and are reached by socket.
  if (local != g_localWindows.end() && local->second->ownerPid == ::getpid()) return local->second;
  // The reference is into the map, so the new handle is stored at once and later finds of this
  // path return the same pointer.
  HWND& handle = g_remoteHandles[socketPath];
  if (!handle) {
    handle = new HWND__;
    handle->socketPath = socketPath;
  }
  return handle;
}

bool IsLive(HWND window) {
  if (!window) return false;
  std::lock_guard<std::mutex> guard(g_windowsLock);
  if (window->local) return g_localWindows.count(window->socketPath) != 0 && window->ownerPid == ::getpid();
  return true;
}

}  // namespace

HWND CreateTopLevelWindow(const std::string& title, WNDPROC procedure) {
  ::mkdir(WindowsDir().c_str(), 0777);
  auto window = std::make_unique<HWND__>();
  window->local = true;
  window->ownerPid = ::getpid();
  window->title = title;
  window->procedure = std::move(procedure);
  window->ownerThread = GetCurrentThreadId();
  // The counter keeps two windows with one title apart, and the hash comes first because
  // FindWindowA selects files by that prefix.
  window->socketPath = WindowsDir() + "/" + detail::HashedName(title) + "-" + std::to_string(::getpid()) + "-" +
                       std::to_string(g_windowCounter.fetch_add(1)) + ".sock";
  window->listenFd = detail::ListenSeqPacket(window->socketPath);
  if (window->listenFd < 0) {
    detail::FailWithErrno(errno);
    return nullptr;
  }
  if (::pipe2(window->wakeFds, O_CLOEXEC) != 0) {
    // errno is read before the cleanup, since close and unlink may change it.
    detail::FailWithErrno(errno);
    ::close(window->listenFd);
    ::unlink(window->socketPath.c_str());
    return nullptr;
  }
  HWND handle = window.release();
  {
    std::lock_guard<std::mutex> guard(g_windowsLock);
    g_localWindows[handle->socketPath] = handle;
  }
  handle->server = std::thread(ServerLoop, handle);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

bool DestroyWindow(HWND window) {
  {
    std::lock_guard<std::mutex> guard(g_windowsLock);
    if (!window || !window->local || !g_localWindows.erase(window->socketPath)) return detail::Fail(ERROR_INVALID_HANDLE);
  }
  ::unlink(window->socketPath.c_str());
  // With closing set, a server thread waiting in CallOnOwnerThread gives up within about 100 ms,
  // even if the owner thread is the one blocked in the join below.
  window->closing = true;
  const char wake = 1;
  if (::write(window->wakeFds[1], &wake, 1) < 0) {
    // The server thread also ends at its next request: closing is set.
  }
  // The server thread uses the descriptors and the struct, so it must have ended before they are
  // closed and freed.
  window->server.join();
  ::close(window->listenFd);
  ::close(window->wakeFds[0]);
  ::close(window->wakeFds[1]);
  delete window;
  return true;
}

HWND FindWindowA(const char*, const std::string& windowName) {
  const std::string prefix = detail::HashedName(windowName) + "-";
  DIR* dir = ::opendir(WindowsDir().c_str());
  if (dir) {
    std::vector<std::string> candidates;
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".sock")
        candidates.push_back(WindowsDir() + "/" + name);
    }
    ::closedir(dir);
    for (const std::string& path : candidates) {
      std::string answer;
      // The hash only narrows the search. The title that follows the enabled digit decides, as in
      // "1Setup" for "Setup", and a socket file left without a listener is passed over.
      if (Ask(path, "Q", &answer) && answer.size() >= 1 && EqualNoCase(answer.substr(1), windowName)) {
        SetLastError(ERROR_SUCCESS);
        return RemoteHandle(path);
      }
    }
  }
  detail::Fail(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

bool IsWindowEnabled(HWND window) {
  if (!IsLive(window)) return detail::Fail(ERROR_INVALID_HANDLE);
  if (window->local) return window->enabled.load();
  std::string answer;
  if (!Ask(window->socketPath, "Q", &answer) || answer.empty()) return detail::Fail(ERROR_INVALID_HANDLE);
  return answer[0] == '1';
}

bool EnableWindow(HWND window, bool enable) {
  if (!IsLive(window) || !window->local) return detail::Fail(ERROR_INVALID_HANDLE);
  // Returns whether the window was disabled before: enabling a disabled one gives true, doing it
  // again gives false.
  return !window->enabled.exchange(enable);
}

LPARAM SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsLive(window)) {
    detail::Fail(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (window->local) return CallOnOwnerThread(window, message, wParam, lParam);
  // lParam is an address in this process, so only a message whose data can be copied into the
  // packet may cross.
  if (message != WM_COPYDATA || !lParam) {
    detail::Fail(ERROR_NOT_SUPPORTED);
    return 0;
  }
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  Header h{message, static_cast<std::uint64_t>(wParam), static_cast<std::uint64_t>(data->dwData)};
  std::string request = "M" + Encode(h);
  if (data->lpData && data->cbData) request.append(static_cast<const char*>(data->lpData), data->cbData);
  std::string answer;
  if (!Ask(window->socketPath, request, &answer) || answer.size() != sizeof(std::int64_t)) {
    detail::Fail(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::int64_t result;
  std::memcpy(&result, answer.data(), sizeof result);
  // Lets the caller tell a procedure's own 0 from a failure, which also returns 0 but leaves an
  // error code.
  SetLastError(ERROR_SUCCESS);
  return static_cast<LPARAM>(result);
}

}  // namespace win
