// ProcessReaper: makes the test process the reaper of every process its programs start, so that a
// test can wait for them and end all of them at its end, also when it fails.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class ProcessReaper {
 public:
  ProcessReaper();   // becomes the child subreaper of the process
  ~ProcessReaper();  // KillAll()

  // SIGKILLs every descendant that is now a child of this process and reaps it; repeats until none
  // is left (bounded), so grandchildren orphaned on the way are ended too.
  void KillAll();

  // Waits (bounded) until the child pid has ended and reaps it; its exit code, or -1 when it did not
  // end in time or was killed by a signal.
  static int WaitExit(pid_t pid, int timeoutMs);
};

// Polls pred every 20 ms until it holds or timeoutMs passed; its last result.
template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs);

// The current children of this process (from /proc/self/task/*/children).
std::string ChildrenOfThisProcess();

}  // namespace testsupport

#include <chrono>
#include <thread>

template <typename Pred>
bool testsupport::WaitUntil(Pred pred, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
