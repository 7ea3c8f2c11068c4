// The leftover mark of rewrite temporary files: an xattr naming the target and the writer's pid.
#include "platform/rewrite_temporary.h"

#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/filesys.h"
#include "platform/path.h"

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

std::string MarkText(const std::string& targetPath, pid_t pid) {
  return TargetName(targetPath) + "\n" + std::to_string(pid);
}

// A pid that may still run counts as running: reuse only keeps a leftover longer.
bool Running(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// The writer's pid from a mark made for targetPath; 0 when the file carries no such mark.
pid_t MarkedWriter(const std::string& host, const std::string& targetPath) {
  char value[512];
  ssize_t n = ::getxattr(host.c_str(), kMark, value, sizeof value);
  if (n <= 0) return 0;
  std::string_view text(value, static_cast<size_t>(n));
  std::string name = TargetName(targetPath) + "\n";
  if (text.substr(0, name.size()) != name) return 0;
  text.remove_prefix(name.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  return ec == std::errc() && end == text.data() + text.size() && pid > 0 ? pid : 0;
}

}  // namespace

bool MarkRewriteTemporary(FileHandle& temp, const std::string& targetPath) {
  std::string text = MarkText(targetPath, ::getpid());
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
    pid_t writer = MarkedWriter(host, targetPath);
    // The delete still refuses a file that some open denies deleting, as the writer's does.
    removed = writer != 0 && !Running(writer) && DeleteFile(tempPath);
  }
  SetLastError(error);
  return removed;
}

}  // namespace win
