// Private to the POSIX family: starting a station program as a detached host process.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/process.h"

namespace win::detail {

// What a started process finds in its environment; the values hold only in the process whose id
// is DESKWARD_START_PID, so they do not leak into programs that it starts some other way.
inline constexpr const char* kStartPidVar = "DESKWARD_START_PID";
inline constexpr const char* kCommandLineVar = "DESKWARD_COMMAND_LINE";
inline constexpr const char* kModuleVar = "DESKWARD_MODULE_DOS";
inline constexpr const char* kServiceVar = "DESKWARD_SCM_SERVICE";  // set for a service process
inline constexpr int kChannelFd = 3;                                  // its control channel

// True when this process was started by WinExec or the service manager.
bool StartedByStation();

struct ProgramStart {
  std::string dosPath;      // the program's DOS path
  std::string hostPath;     // its host file
  std::string commandLine;  // the whole command line
  int channelFd = -1;       // a service's listening socket, passed as kChannelFd
  std::string serviceName;  // set with channelFd
  std::string outputPath;   // set: no console; 0 is the null device, 1 and 2 go to this host file
  bool waitable = false;    // set: the program is the caller's child, to be waited for
};

// Resolves the program of a command line (see WinExec); 0 or the WinExec failure code.
UINT ResolveProgram(const std::string& commandLine, std::string* dosPath, std::string* hostPath,
                    std::string* arguments);

// Starts the program detached from the caller (it is nobody's child to wait for, unless
// start.waitable; it keeps the caller's process group) with no descriptors but 0-2 and the
// channel. False with the last error
// (ERROR_BAD_FORMAT when the host refuses to execute it).
bool StartProgram(const ProgramStart& start, pid_t* pid);

// When a live (not yet ended) process started, in clock ticks since boot (/proc/<pid>/stat); false
// when no such process runs. With the pid it names one process even after the pid is reused.
bool ProcessStartTime(pid_t pid, unsigned long long* startTime);

}  // namespace win::detail
