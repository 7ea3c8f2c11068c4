// The leftover mark of rewrite temporary files: an xattr naming the target and the writer process
// (pid and start time).
#include "platform/rewrite_temporary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/posix/fs_posix.h"
#include "platform/posix/posix.h"
#include "platform/posix/process_spawn.h"

namespace win {

namespace {

constexpr const char* kMark = "user.deskward.rewrite";

// The target's file name without case: the temporary file lies in the same directory.
std::string TargetName(const std::string& targetPath) {
  size_t sep = targetPath.find_last_of("\\/:");
  std::string name = sep == std::string::npos ? targetPath : targetPath.substr(sep + 1);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The start time of a process (see ProcessStartTime), so that a reused pid is not taken for the
// writer; 0 when the process is gone.
unsigned long long StartTimeOf(pid_t pid) {
  unsigned long long start = 0;
  return detail::ProcessStartTime(pid, &start) ? start : 0;
}

struct Writer {
  pid_t pid = 0;
  unsigned long long start = 0;
};

std::string MarkText(const std::string& targetPath) {
  pid_t self = ::getpid();
  return TargetName(targetPath) + "\n" + std::to_string(self) + "\n" + std::to_string(StartTimeOf(self));
}

// A writer that may still run counts as running: an unknown start time only keeps a leftover longer.
bool Running(const Writer& writer) {
  if (writer.pid != ::getpid() && ::kill(writer.pid, 0) != 0 && errno == ESRCH) return false;
  unsigned long long start = writer.start ? StartTimeOf(writer.pid) : 0;
  return start == 0 || start == writer.start;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The writer of a file marked for targetPath; pid 0 when the file carries no such mark.
Writer MarkedWriter(const std::string& host, const std::string& targetPath) {
  char value[512];
  ssize_t n = ::getxattr(host.c_str(), kMark, value, sizeof value);
  if (n <= 0) return {};
  std::string_view text(value, static_cast<size_t>(n));
  std::string name = TargetName(targetPath) + "\n";
  if (text.substr(0, name.size()) != name) return {};
  text.remove_prefix(name.size());
  size_t newline = text.find('\n');
  Writer writer;
  if (newline == std::string_view::npos || !ParseNumber(text.substr(0, newline), &writer.pid) ||
      !ParseNumber(text.substr(newline + 1), &writer.start) || writer.pid <= 0) {
    return {};
  }
  return writer;
}

std::string ParentOf(const std::string& host) {
  size_t sep = host.rfind('/');
  return sep == 0 ? "/" : host.substr(0, sep);
}

// An unnamed file in the directory of host, marked, then linked under host: it has no name until
// it has its mark. -1 with errno when that cannot be done (EEXIST: the name is taken).
int CreateMarkedAs(const std::string& host, const std::string& mark) {
  int fd = ::open(ParentOf(host).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::fsetxattr(fd, kMark, mark.data(), mark.size(), 0) != 0 ||
      ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, host.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The named, marked file when the file system has unnamed files, marks and /proc; otherwise -1
// with *unsupported set, and the caller creates and marks in two steps.
FileHandle CreateMarked(const ResolvedPath& path, const std::string& mark, bool* unsupported) {
  *unsupported = false;
  int fd = CreateMarkedAs(path.host, mark);
  if (fd < 0) {
    if (errno == EEXIST) detail::Fail(ERROR_FILE_EXISTS);
    else if (errno == ENOENT) detail::FailMissing(path.host);
    else *unsupported = true;
    return {};
  }
  detail::WriteDosAttrib(path.host, FILE_ATTRIBUTE_ARCHIVE);
  // The share locks come with the platform's own open; until then the live pid keeps cleaners off.
  FileHandle handle = CreateFile(path.dos, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  DWORD error = GetLastError();
  ::close(fd);
  if (!handle) {
    ::unlink(path.host.c_str());
    SetLastError(error);
  }
  return handle;
}

}  // namespace

FileHandle CreateRewriteTemporary(const std::string& path, const std::string& targetPath) {
  if (detail::FaultFires("CreateFile", path)) return {};
  ResolvedPath resolved;
  if (!ResolvePath(path, &resolved)) return {};
  struct stat st;
  // Any file of that name without case, a directory among them, holds the name.
  if (::lstat(resolved.host.c_str(), &st) == 0) {
    detail::Fail(ERROR_FILE_EXISTS);
    return {};
  }
  bool unsupported = false;
  FileHandle handle = CreateMarked(resolved, MarkText(targetPath), &unsupported);
  if (!unsupported) return handle;
  handle = CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  if (handle) MarkRewriteTemporary(handle, targetPath);
  return handle;
}

bool MarkRewriteTemporary(FileHandle& temp, const std::string& targetPath) {
  std::string text = MarkText(targetPath);
  return ::fsetxattr(temp.native(), kMark, text.data(), text.size(), 0) == 0;
}

void ClearRewriteMark(const std::string& path) {
  std::string host;
  if (ToHostPath(path, &host)) ::removexattr(host.c_str(), kMark);
}

bool RemoveDeadRewriteTemporary(const std::string& tempPath, const std::string& targetPath) {
  DWORD error = GetLastError();
  std::string host;
  bool removed = false;
  if (ToHostPath(tempPath, &host)) {
    Writer writer = MarkedWriter(host, targetPath);
    // The delete still refuses a file that some open denies deleting, as the writer's does.
    removed = writer.pid != 0 && !Running(writer) && DeleteFile(tempPath);
  }
  SetLastError(error);
  return removed;
}

}  // namespace win
