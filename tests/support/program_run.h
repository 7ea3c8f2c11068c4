// Running built or host programs from whole-process tests: one fork/exec with the output kept.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ProgramRun {
  int exitCode = -1;  // -1 when the program did not end normally
  std::string out, err;
};

struct ProgramOptions {
  std::string outputBase;  // stdout goes to outputBase + ".out", stderr to outputBase + ".err"
  std::vector<std::pair<std::string, std::string>> setEnv;
  std::vector<std::string> unsetEnv;
  bool ownProcessGroup = false;  // so a reaper can end the program and all it started
};

// Starts argv[0] (a host path) with argv; the pid, or -1 when fork failed.
pid_t StartProgram(const std::vector<std::string>& argv, const ProgramOptions& options);

// The run's output files with the given exit code.
ProgramRun CollectRun(int exitCode, const std::string& outputBase);

// Starts the program, waits for its end and collects its output.
ProgramRun RunProgramToEnd(const std::vector<std::string>& argv, const ProgramOptions& options);

}  // namespace testsupport
