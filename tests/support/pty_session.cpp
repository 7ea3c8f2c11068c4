// PtySession: openpty, a child in its own session with the terminal as its controlling one.
#include "tests/support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// This process's environment with env set over it, made before the fork: the child only execs.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& kv) {
      return entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0;
    });
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> Pointers(std::vector<std::string>& items) {
  std::vector<char*> raw;
  for (std::string& item : items) raw.push_back(item.data());
  raw.push_back(nullptr);
  return raw;
}

}  // namespace

PtySession::~PtySession() {
  if (m_pid > 0 && !m_reaped) {
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (m_master >= 0) ::close(m_master);
  if (m_slave >= 0) ::close(m_slave);
}

bool PtySession::Start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
  if (m_pid > 0 || argv.empty() || ::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) return false;
  // Neither end goes to the programs the test starts later.
  ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
  ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
  ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
  std::vector<std::string> args = argv, environment = EnvironmentWith(env);
  std::vector<char*> rawArgs = Pointers(args), rawEnv = Pointers(environment);
  m_pid = ::fork();
  if (m_pid < 0) return false;
  if (m_pid == 0) {
    ::setsid();
    ::ioctl(m_slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(m_slave, fd);  // dup2 clears close-on-exec
    ::execve(rawArgs[0], rawArgs.data(), rawEnv.data());
    ::_exit(127);
  }
  return true;
}

bool PtySession::ReadOutput(int waitMs) {
  pollfd p{m_master, POLLIN, 0};
  if (waitMs > 0 && ::poll(&p, 1, waitMs) <= 0) return false;
  bool got = false;
  char piece[4096];
  // A read that finds nothing waits for what the kernel still carries to this end, so a drain
  // after the program ended sees all of it.
  for (ssize_t n; (n = ::read(m_master, piece, sizeof piece)) > 0;) {
    m_output.append(piece, static_cast<size_t>(n));
    got = true;
  }
  return got;
}

bool PtySession::WaitFor(const std::string& text, int timeoutMs, size_t from) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  ReadOutput(0);
  while (m_output.find(text, std::min(from, m_output.size())) == std::string::npos) {
    if (MsLeft(deadline) == 0) return false;
    ReadOutput(MsLeft(deadline));
  }
  return true;
}

bool PtySession::Send(const std::string& keys) {
  constexpr int kRoomWaitMs = 10000;  // for the program to read what fills the terminal's input
  size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = ::write(m_master, keys.data() + done, keys.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    if (n >= 0 || errno == EINTR) continue;
    pollfd p{m_master, POLLOUT, 0};
    if (errno != EAGAIN || ::poll(&p, 1, kRoomWaitMs) <= 0) return false;
  }
  return true;
}

bool PtySession::EchoOn() const {
  termios modes{};
  return ::tcgetattr(m_master, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
}

const std::string& PtySession::Output() {
  ReadOutput(0);
  return m_output;
}

PtyExit PtySession::WaitExit(int timeoutMs) {
  PtyExit result;
  if (m_pid <= 0) return result;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!m_reaped) {
    int status = 0;
    const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
    if (got == m_pid) {
      m_reaped = true;
      if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    } else if (got < 0 && errno != EINTR) {
      m_reaped = true;  // reaped elsewhere (a process reaper): how it ended is not known
    } else if (MsLeft(deadline) == 0) {
      ReadOutput(0);
      return result;
    } else {
      ReadOutput(std::min(MsLeft(deadline), 20));  // also keeps the terminal from filling up
    }
  }
  ReadOutput(0);
  result.ended = true;
  return result;
}

}  // namespace testsupport
