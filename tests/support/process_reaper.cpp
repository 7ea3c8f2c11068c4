// ProcessReaper.
#include "tests/support/process_reaper.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace testsupport {

namespace {

// Finds, ends and reaps the children of the test process. The constructor makes it a subreaper, so
// orphaned descendants become its own children and show up in the lists that Children() reads for
// each thread. KillAll() reaps whatever has ended, so an exit code that matters has to be fetched
// with WaitExit() first.
std::vector<pid_t> Children() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t pid;
    while (in >> pid) out.push_back(pid);
  }
  return out;
}

}  // namespace

std::string ChildrenOfThisProcess() {
  std::ostringstream out;
  for (pid_t pid : Children()) out << pid << " ";
  return out.str();
}

ProcessReaper::ProcessReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

ProcessReaper::~ProcessReaper() { KillAll(); }

void ProcessReaper::KillAll() {
  for (int round = 0; round < 100; ++round) {
    std::vector<pid_t> children = Children();
    // Zombies are children too; reaping them is all they need.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (children.empty()) return;
    for (pid_t pid : children) ::kill(pid, SIGKILL);
    // Waiting here lets the orphans of a killed parent arrive before the next round reads the
    // list.
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  }
}

int ProcessReaper::WaitExit(pid_t pid, int timeoutMs) {
  int status = 0;
  bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
  // The status means something only once waitpid has returned the pid, so ended is tested first.
  if (!ended || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testsupport
