// One fork/exec for the whole-process tests.
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/host_files.h"

namespace testsupport {

// Forks, sends the child's output to two files, adjusts its environment and runs the program;
// RunProgramToEnd() adds the wait and CollectRun() reads the files back. The argv must not be
// empty, and its first item must be a path, as execv does not search PATH.
pid_t StartProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  const std::string outPath = options.outputBase + ".out", errPath = options.outputBase + ".err";
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  // The pointers lead into args, which must not change before the exec.
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (options.ownProcessGroup) ::setpgid(0, 0);
  int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(out, 1);
  ::dup2(err, 2);
  // Unsetting comes second, so a name in both lists ends up unset.
  for (const auto& [name, value] : options.setEnv) ::setenv(name.c_str(), value.c_str(), 1);
  for (const auto& name : options.unsetEnv) ::unsetenv(name.c_str());
  ::execv(raw[0], raw.data());
  ::_exit(127);
}

ProgramRun CollectRun(int exitCode, const std::string& outputBase) {
  ProgramRun r;
  r.exitCode = exitCode;
  r.out = ReadHostFile(outputBase + ".out");
  r.err = ReadHostFile(outputBase + ".err");
  return r;
}

ProgramRun RunProgramToEnd(const std::vector<std::string>& argv, const ProgramOptions& options) {
  pid_t pid = StartProgram(argv, options);
  int status = 0;
  int code = -1;
  // A failed exec shows up as 127, a signal or failed fork as -1.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) code = WEXITSTATUS(status);
  return CollectRun(code, options.outputBase);
}

}  // namespace testsupport
