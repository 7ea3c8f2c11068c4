// The service side of the manager: the dispatcher that serves the control channel, the handler
// registration and the status the channel reports.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "platform/posix/posix.h"
#include "platform/posix/process_spawn.h"
#include "platform/posix/service_channel.h"
#include "platform/service.h"

namespace win {

namespace {

// Runs the dispatcher loop of a service process: it takes over the listening channel, records the
// process as the instance, then polls the channel and a wake pipe until the service finishes. Each
// accepted connection is served in turn; a start request launches ServiceMain on its own thread,
// while controls run the handler on the dispatcher's thread. The threads meet in g_dispatch, whose
// lock guards the status and the flags. SetServiceStatus and a returning ServiceMain write to the
// pipe so that the loop tests the flags again.
constexpr int kRequestTimeoutMs = 5000;
constexpr int kDrainTimeoutMs = 1000;   // for a request already connected when the channel closes
constexpr int kStartWaitMs = 30000;     // a start request that has not come by then never will

struct Dispatch {
  std::mutex lock;
  // Set once the wake pipe exists and cleared when the dispatcher returns. Handler registration
  // and status reports are refused outside that span.
  bool active = false;
  std::string name;
  LPHANDLER_FUNCTION handler = nullptr;
  SERVICE_STATUS status;
  bool started = false;
  bool stopped = false;       // the service reported SERVICE_STOPPED
  bool mainReturned = false;  // its ServiceMain has returned
  // Read end first, write end second. A byte in it ends a poll that may be waiting with no time
  // limit.
  int wake[2] = {-1, -1};
};

Dispatch g_dispatch;

// The address serves as an opaque token: SetServiceStatus compares it and reads nothing through
// it.
SERVICE_STATUS_HANDLE const kStatusHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(&g_dispatch);

// The byte's value carries nothing, since the loop drains the pipe and looks at the flags. Callers
// therefore set their flags first; a byte sent earlier could be used up before the change is there
// to see.
void Wake() {
  char byte = 1;
  ssize_t ignored = ::write(g_dispatch.wake[1], &byte, 1);
  (void)ignored;
}

// Returns a copy, so that no lock is held while a reply is written or a control is checked.
SERVICE_STATUS CurrentStatus() {
  std::lock_guard<std::mutex> lock(g_dispatch.lock);
  return g_dispatch.status;
}

// Why a control cannot be given to the service now; 0 when it can.
DWORD RefuseControl(DWORD control, const SERVICE_STATUS& s) {
  if (s.dwCurrentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  // Interrogation asks for no change of state, so it passes in the pending states that hold back
  // the other controls.
  if (control == SERVICE_CONTROL_INTERROGATE) return 0;
  if (s.dwCurrentState == SERVICE_START_PENDING || s.dwCurrentState == SERVICE_STOP_PENDING)
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  // Stays 0 for a control not named below, and the mask test then passes, so such a code goes to
  // the handler whatever the service accepts. A pause sent to a service that accepts stop alone
  // lacks its bit and is refused.
  DWORD needs = 0;
  if (control == SERVICE_CONTROL_STOP) needs = SERVICE_ACCEPT_STOP;
  if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) needs = SERVICE_ACCEPT_PAUSE_CONTINUE;
  if (control == SERVICE_CONTROL_SHUTDOWN) needs = SERVICE_ACCEPT_SHUTDOWN;
  return (s.dwControlsAccepted & needs) == needs ? DWORD{0} : DWORD{ERROR_INVALID_SERVICE_CONTROL};
}

// The service name becomes argument 0. A joined text of "a", NUL, NUL, "b" gives name, "a", "" and
// "b"; a NUL at the very end adds no empty argument.
std::vector<std::string> SplitArguments(const std::string& name, const std::string& joined) {
  std::vector<std::string> args = {name};
  for (size_t start = 0; start < joined.size();) {
    size_t end = joined.find('\0', start);
    if (end == std::string::npos) end = joined.size();
    args.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Takes args by value because argv points into these strings: they must live on this thread until
// main returns. The closing null pointer is not part of the count passed to main.
void RunServiceMain(LPSERVICE_MAIN_FUNCTIONA main, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  main(static_cast<DWORD>(args.size()), argv.data());
  {
    std::lock_guard<std::mutex> lock(g_dispatch.lock);
    g_dispatch.mainReturned = true;
  }
  Wake();
}

// Serves one connection: one request, one reply.
void Serve(int fd, LPSERVICE_MAIN_FUNCTIONA main, std::thread* mainThread, int timeoutMs) {
  detail::ChannelRequest request;
  if (!detail::ReadChannelRequest(fd, &request, timeoutMs)) return;
  detail::ChannelReply reply;
  switch (request.op) {
    case detail::ChannelOp::Start: {
      std::lock_guard<std::mutex> lock(g_dispatch.lock);
      // Assigning to a std::thread that is still joinable ends the process, so this flag lets one
      // start through and answers later ones with an error.
      if (g_dispatch.started) {
        reply.error = ERROR_SERVICE_ALREADY_RUNNING;
      } else {
        g_dispatch.started = true;
        *mainThread = std::thread(RunServiceMain, main, SplitArguments(g_dispatch.name, request.arguments));
      }
      break;
    }
    case detail::ChannelOp::Query: break;
    case detail::ChannelOp::Control: {
      reply.error = RefuseControl(request.control, CurrentStatus());
      // The handler is copied out and called with the lock released. A handler that reports its
      // new state calls SetServiceStatus, which takes the same non-recursive mutex and would
      // deadlock otherwise.
      LPHANDLER_FUNCTION handler = nullptr;
      {
        std::lock_guard<std::mutex> lock(g_dispatch.lock);
        handler = g_dispatch.handler;
      }
      // The handler runs on this thread, as Windows runs it on the dispatcher's.
      if (reply.error == 0 && handler) handler(request.control);
      break;
    }
    default: reply.error = ERROR_INVALID_PARAMETER;
  }
  // Read after the handler has returned, so the reply shows the state the handler reported.
  reply.status = CurrentStatus();
  detail::WriteChannelReply(fd, reply);
}

// A stopped report counts only after a start was accepted; the return of ServiceMain counts by
// itself, even if no stopped status was reported.
bool Finished() {
  std::lock_guard<std::mutex> lock(g_dispatch.lock);
  return g_dispatch.mainReturned || (g_dispatch.started && g_dispatch.stopped);
}

bool Started() {
  std::lock_guard<std::mutex> lock(g_dispatch.lock);
  return g_dispatch.started;
}

// The instance's files, made when the dispatcher takes the channel over.
struct ChannelIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

// A path alone cannot tell this instance's channel from one made later under the same name; device
// and inode together can. A missing file gives false.
bool SameFile(const std::string& path, const ChannelIdentity& id) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == id.device && st.st_ino == id.inode;
}

ChannelIdentity TakeOverChannel(const std::string& name) {
  ChannelIdentity id;
  struct stat st;
  if (::stat(detail::ChannelPath(name).c_str(), &st) == 0) {
    id.device = st.st_dev;
    id.inode = st.st_ino;
  }
  detail::InstanceRecord self;
  self.pid = static_cast<long>(::getpid());
  detail::ProcessStartTime(::getpid(), &self.startTime);
  detail::WriteInstanceRecord(name, self);
  return id;
}

// Removes the channel and the instance record (only this instance's: a new start may already
// have made its own) so that from now on the service reads as stopped; then answers what was
// already connected, with the stopped status, before the listener closes.
void CloseChannel(const std::string& name, const ChannelIdentity& id, int listener, LPSERVICE_MAIN_FUNCTIONA main,
                  std::thread* mainThread) {
  {
    // Held across both checks and their unlinks, so that another holder of the lock cannot replace
    // the files in between.
    detail::ChannelLock lock(name);
    if (SameFile(detail::ChannelPath(name), id)) ::unlink(detail::ChannelPath(name).c_str());
    detail::InstanceRecord record;
    if (detail::ReadInstanceRecord(name, &record) && record.pid == static_cast<long>(::getpid()))
      ::unlink(detail::ServiceFile(name, ".pid").c_str());
  }
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  // The listener no longer blocks, so accept4 fails once the queue is empty and the loop ends. A
  // blocking one would wait here for a further client.
  for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
    Serve(fd, main, mainThread, kDrainTimeoutMs);
    ::close(fd);
  }
  ::close(listener);
}

}  // namespace

bool StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  if (!table || !table[0].lpServiceName || !table[0].lpServiceProc) return detail::Fail(ERROR_INVALID_PARAMETER);
  const char* service = std::getenv(detail::kServiceVar);
  // F_GETFD fails on a descriptor that is not open, which shows that no channel was handed to this
  // process.
  if (!service || !detail::StartedByStation() || ::fcntl(detail::kChannelFd, F_GETFD) < 0)
    return detail::Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  {
    std::lock_guard<std::mutex> lock(g_dispatch.lock);
    if (g_dispatch.active) return detail::Fail(ERROR_SERVICE_ALREADY_RUNNING);
    // Made before active is set, so a failure here leaves the dispatcher inactive.
    if (::pipe2(g_dispatch.wake, O_CLOEXEC) != 0) return detail::FailWithErrno(errno);
    g_dispatch.active = true;
    g_dispatch.name = service;
    g_dispatch.status = SERVICE_STATUS{};
    g_dispatch.status.dwCurrentState = SERVICE_START_PENDING;
  }
  const int listener = detail::kChannelFd;
  ::fcntl(listener, F_SETFD, FD_CLOEXEC);
  const ChannelIdentity channel = TakeOverChannel(g_dispatch.name);
  // Fixed once, so that queries served before the start request do not extend the wait.
  const auto startDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  std::thread mainThread;
  bool startCame = true;
  while (!Finished()) {
    int timeoutMs = -1;
    if (!Started()) {
      // The cast drops fractions: with 0.4 ms left the count is 0 and the wait ends, rather than
      // polling with a timeout of 0.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(startDeadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        startCame = false;
        break;
      }
      timeoutMs = static_cast<int>(left.count());
    }
    pollfd p[2] = {{listener, POLLIN, 0}, {g_dispatch.wake[0], POLLIN, 0}};
    if (::poll(p, 2, timeoutMs) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Drained before Finished is tested again. More than 16 waiting bytes do no harm: the rest
    // make the next poll return at once.
    if (p[1].revents) {
      char drain[16];
      ssize_t ignored = ::read(g_dispatch.wake[0], drain, sizeof drain);
      (void)ignored;
    }
    if (p[0].revents & POLLIN) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        Serve(fd, table[0].lpServiceProc, &mainThread, kRequestTimeoutMs);
        ::close(fd);
      }
    }
  }
  {
    // Whatever it reported last, a service whose dispatcher ends has stopped.
    std::lock_guard<std::mutex> lock(g_dispatch.lock);
    // Set before CloseChannel, so that the requests drained there see the stopped status and
    // controls are refused as not active.
    g_dispatch.status.dwCurrentState = SERVICE_STOPPED;
    g_dispatch.stopped = true;
  }
  CloseChannel(g_dispatch.name, channel, listener, table[0].lpServiceProc, &mainThread);
  // ServiceMain may run on after it reports stopped. The pipe is closed only after this join,
  // because the thread's last step writes to it.
  if (mainThread.joinable()) mainThread.join();
  std::lock_guard<std::mutex> lock(g_dispatch.lock);
  ::close(g_dispatch.wake[0]);
  ::close(g_dispatch.wake[1]);
  g_dispatch.active = false;
  g_dispatch.handler = nullptr;
  if (!startCame) return detail::Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
  SetLastError(ERROR_SUCCESS);
  return true;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const std::string& serviceName, LPHANDLER_FUNCTION handler) {
  std::lock_guard<std::mutex> lock(g_dispatch.lock);
  if (!g_dispatch.active) return detail::Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), nullptr;
  // The name is compared without regard to case, and a null handler gets the same error as a wrong
  // name.
  if (!EqualNoCase(serviceName, g_dispatch.name) || !handler)
    return detail::Fail(ERROR_SERVICE_DOES_NOT_EXIST), nullptr;
  g_dispatch.handler = handler;
  return kStatusHandle;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
  if (handle != kStatusHandle || !status) return detail::Fail(ERROR_INVALID_HANDLE);
  if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED)
    return detail::Fail(ERROR_INVALID_DATA);
  {
    std::lock_guard<std::mutex> lock(g_dispatch.lock);
    if (!g_dispatch.active) return detail::Fail(ERROR_INVALID_HANDLE);
    g_dispatch.status = *status;
    // Follows the latest report, so a later running status clears the flag again.
    g_dispatch.stopped = status->dwCurrentState == SERVICE_STOPPED;
  }
  Wake();
  return true;
}

}  // namespace win
