// WinExec: the program search of Windows over the station's drives, and the start of a host process.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/faults.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/posix/posix.h"
#include "platform/posix/process_spawn.h"
#include "platform/process.h"
#include "platform/station.h"
#include "platform/sysinfo.h"

extern char** environ;

namespace win {

namespace detail {

namespace {

bool HasPath(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

// ".EXE" for a last name without extension; a trailing dot means "no extension" and is dropped.
std::string WithExtension(const std::string& name) {
  size_t slash = name.find_last_of("\\/:");
  size_t dot = name.find('.', slash == std::string::npos ? 0 : slash + 1);
  if (dot == std::string::npos) return name + ".EXE";
  if (dot == name.size() - 1) return name.substr(0, dot);
  return name;
}

std::string DirectoryOf(const std::string& dosPath) {
  size_t slash = dosPath.find_last_of('\\');
  return slash == std::string::npos ? std::string() : dosPath.substr(0, slash);
}

std::string JoinDos(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

// 0 when dosPath is a file (with *host), else 2 or 3 as Windows reports a missing file or directory.
UINT Probe(const std::string& dosPath, std::string* host) {
  ResolvedPath r;
  if (!ResolvePath(dosPath, &r)) return GetLastError() == ERROR_PATH_NOT_FOUND ? 3 : 2;
  struct stat st;
  if (::stat(r.host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 2;
    *host = r.host;
    return 0;
  }
  std::string parent = r.host.substr(0, r.host.find_last_of('/'));
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 2 : 3;
}

std::vector<std::string> SearchDirectories() {
  std::vector<std::string> dirs = {DirectoryOf(GetModuleFileName()), CurrentDirectoryDos(), GetSystemDirectory()};
  const StationConfig* st = Station();
  if (st && st->family == Family::NT) dirs.push_back(GetWindowsDirectory() + "\\SYSTEM");
  dirs.push_back(GetWindowsDirectory());
  std::string path;
  if (GetEnvironmentVariable("PATH", &path)) {
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find(';', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) dirs.push_back(path.substr(start, end - start));
      start = end + 1;
    }
  }
  return dirs;
}

// One candidate program name: 0 with the found paths, else 2 or 3.
UINT FindCandidate(const std::string& name, std::string* dos, std::string* host) {
  std::string file = WithExtension(name);
  if (HasPath(file)) {
    std::string full;
    if (!FoldDosPath(file, &full)) return 3;
    UINT rc = Probe(full, host);
    if (rc == 0) *dos = full;
    return rc;
  }
  for (const std::string& dir : SearchDirectories()) {
    std::string full;
    if (dir.empty() || !FoldDosPath(JoinDos(dir, file), &full)) continue;
    if (Probe(full, host) == 0) {
      *dos = full;
      return 0;
    }
  }
  return 2;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void WriteDecimal(char* out, size_t width, long value) {
  for (size_t i = width; i-- > 0;) {
    out[i] = value ? static_cast<char>('0' + value % 10) : ' ';
    value /= 10;
  }
}

// Marks every descriptor from 3 up close-on-exec; async-signal-safe.
void CloseOnExecFrom3() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

bool IsOurVar(const char* entry) {
  for (const char* name : {kStartPidVar, kCommandLineVar, kModuleVar, kServiceVar}) {
    size_t n = std::strlen(name);
    if (std::strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
  }
  return false;
}

}  // namespace

bool StartedByStation() {
  const char* pid = std::getenv(kStartPidVar);
  return pid && std::atol(pid) == static_cast<long>(::getpid());
}

UINT ResolveProgram(const std::string& line, std::string* dosPath, std::string* hostPath, std::string* arguments) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i == line.size()) return 2;
  if (line[i] == '"') {
    size_t close = line.find('"', i + 1);
    std::string name = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
    UINT rc = FindCandidate(name, dosPath, hostPath);
    if (rc == 0) *arguments = CommandLineTail(line.substr(i));
    return rc;
  }
  // Unquoted: each blank may end the name; the shortest prefix that names a program wins.
  UINT first = 0;
  for (size_t end = i; end <= line.size(); ++end) {
    if (end < line.size() && !IsBlank(line[end])) continue;
    UINT rc = FindCandidate(line.substr(i, end - i), dosPath, hostPath);
    if (rc == 0) {
      size_t rest = end;
      while (rest < line.size() && IsBlank(line[rest])) ++rest;
      *arguments = line.substr(rest);
      return 0;
    }
    if (first == 0) first = rc;
  }
  return first;
}

namespace {

// A descriptor of the parent's, moved out of the range 0-9 so that the child's dup2 onto 0-3
// cannot overwrite it; close-on-exec. -1 when fd is.
int HighDescriptor(int fd) {
  if (fd < 0 || fd >= 10) return fd;
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

struct Pipe {
  int read = -1, write = -1;
  bool Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    CloseWrite();
  }
};

// A whole 4-byte message, or false at the end of the pipe.
bool ReadWord(int fd, std::int32_t* word) {
  ssize_t n;
  while ((n = ::read(fd, word, sizeof *word)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof *word);
}

// The standard descriptors of a program without a console: the null device and an output file.
struct ConsoleFiles {
  int input = -1, output = -1;
  bool Open(const std::string& outputPath) {
    if (outputPath.empty()) return true;
    input = HighDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    output = HighDescriptor(::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return input >= 0 && output >= 0;
  }
  ~ConsoleFiles() {
    if (input >= 0) ::close(input);
    if (output >= 0) ::close(output);
  }
};

}  // namespace

bool StartProgram(const ProgramStart& start, pid_t* pid) {
  if (::access(start.hostPath.c_str(), X_OK) != 0) return Fail(ERROR_BAD_FORMAT);
  // Everything the children need is made before fork: after it only async-signal-safe calls.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!IsOurVar(*e)) env.emplace_back(*e);
  env.push_back(std::string(kStartPidVar) + "=" + std::string(12, ' '));
  const size_t pidSlot = env.size() - 1;
  env.push_back(std::string(kCommandLineVar) + "=" + start.commandLine);
  env.push_back(std::string(kModuleVar) + "=" + start.dosPath);
  if (start.channelFd >= 0) env.push_back(std::string(kServiceVar) + "=" + start.serviceName);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = SplitCommandLine(start.commandLine);
  if (args.empty()) args.push_back(start.dosPath);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* pidText = env[pidSlot].data() + std::strlen(kStartPidVar) + 1;
  std::string host = start.hostPath;
  ConsoleFiles console;
  if (!console.Open(start.outputPath)) return FailWithErrno(errno);

  // One pipe per message, so the program's pid and its failed exec's errno cannot be mistaken for
  // each other: the middle process sends the pid, the program (only when exec fails) its errno.
  // The exec pipe is close-on-exec, so its end without a word means the exec succeeded.
  Pipe pidPipe, execPipe;
  if (!pidPipe.Open() || !execPipe.Open()) return FailWithErrno(errno);
  // A waitable program is the caller's own child, with no middle process.
  pid_t middle = ::fork();
  if (middle < 0) return FailWithErrno(errno);
  if (middle == 0) {
    // The middle process only forks the program and ends, so the program is nobody's child.
    pid_t program = start.waitable ? 0 : ::fork();
    if (program == 0) {
      if (start.waitable) ::setpgid(0, 0);  // its own group, so a timeout stops what it started too
      CloseOnExecFrom3();
      if (console.input >= 0) {
        ::dup2(console.input, 0);
        ::dup2(console.output, 1);
        ::dup2(console.output, 2);
      }
      if (start.channelFd >= 0) {
        if (start.channelFd == kChannelFd) ::fcntl(kChannelFd, F_SETFD, 0);
        else ::dup2(start.channelFd, kChannelFd);
      }
      WriteDecimal(pidText, 12, static_cast<long>(::getpid()));
      ::execve(host.c_str(), argv.data(), envp.data());
      std::int32_t err = errno;
      ssize_t ignored = ::write(execPipe.write, &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    }
    std::int32_t sent = static_cast<std::int32_t>(program);
    ssize_t ignored = ::write(pidPipe.write, &sent, sizeof sent);
    (void)ignored;
    ::_exit(program > 0 ? 0 : 1);
  }
  if (start.waitable) ::setpgid(middle, middle);  // as the child does: whichever runs first
  pidPipe.CloseWrite();
  execPipe.CloseWrite();
  int status = 0;
  std::int32_t program = middle;
  if (!start.waitable) {
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ReadWord(pidPipe.read, &program) || program <= 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  std::int32_t execErr = 0;
  if (ReadWord(execPipe.read, &execErr)) {
    if (start.waitable) {
      while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return execErr == ENOEXEC || execErr == EACCES ? Fail(ERROR_BAD_FORMAT) : FailWithErrno(execErr);
  }
  *pid = program;
  return true;
}

bool ProcessStartTime(pid_t pid, unsigned long long* startTime) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (pid <= 0 || !std::getline(in, text)) return false;
  // The name in parentheses may hold blanks and parentheses; the fields follow the last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string state, field;
  fields >> state;
  if (state.empty() || state == "Z" || state == "X") return false;  // ended, not yet reaped
  for (int i = 4; i < 22 && fields >> field; ++i) {
  }
  return static_cast<bool>(fields >> *startTime);
}

}  // namespace detail

UINT FindProgram(const std::string& commandLine, std::string* dosPath, std::string* arguments) {
  std::string host;
  return detail::ResolveProgram(commandLine, dosPath, &host, arguments);
}

UINT WinExec(const std::string& commandLine, UINT showCommand) {
  (void)showCommand;
  if (faults::Fires("WinExec", commandLine)) {
    DWORD code = GetLastError();
    return code == 2 || code == 3 || code == ERROR_BAD_FORMAT ? code : 0;
  }
  detail::ProgramStart start;
  std::string arguments;
  UINT rc = detail::ResolveProgram(commandLine, &start.dosPath, &start.hostPath, &arguments);
  if (rc != 0) {
    SetLastError(rc);
    return rc;
  }
  start.commandLine = commandLine;
  pid_t pid = 0;
  if (!detail::StartProgram(start, &pid)) {
    DWORD code = GetLastError();
    return code == 2 || code == 3 || code == ERROR_BAD_FORMAT ? code : 0;
  }
  SetLastError(ERROR_SUCCESS);
  return 33;
}

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

}  // namespace win
