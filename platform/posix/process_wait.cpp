// RunProgramAndWait: a station program as a child of the caller, waited for.
#include "platform/process_wait.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/posix/process_spawn.h"

namespace win {

namespace {

// Resolves a command line, starts the program as a waitable child and polls it until it ends or
// time runs out. It polls because waitpid takes no time limit, so an exit is noticed up to about
// one step late. The child is reaped after a normal end and after a timeout kill alike, so neither
// leaves a zombie.
constexpr auto kPollStep = std::chrono::milliseconds(10);

DWORD ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  // Death by a signal is told apart as the shell does it: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + static_cast<DWORD>(WTERMSIG(status));
  return 1;
}

}  // namespace

UINT RunProgramAndWait(const std::string& commandLine, DWORD timeoutMs, DWORD* exitCode) {
  detail::ProgramStart start;
  std::string arguments;
  const UINT rc = detail::ResolveProgram(commandLine, &start.dosPath, &start.hostPath, &arguments);
  if (rc != 0) return rc;
  start.commandLine = commandLine;
  start.waitable = true;
  pid_t pid = 0;
  if (!detail::StartProgram(start, &pid)) {
    const DWORD code = GetLastError();
    return code == 2 || code == 3 || code == ERROR_BAD_FORMAT ? code : 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return 0;
    // Checked after waitpid, so a program that has just ended is not reported as timed out; a
    // timeout of 0 waits without limit.
    if (timeoutMs != 0 && std::chrono::steady_clock::now() >= deadline) {
      if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);  // its group: what it started goes too
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return WAIT_TIMEOUT_CODE;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  *exitCode = ExitCodeOf(status);
  return 0;
}

}  // namespace win
