// One locked append per record.
#include "platform/posix/append_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix.h"

namespace win::detail {

bool AppendLineAtomically(const std::string& hostPath, const std::string& bytes) {
  int fd = ::open(hostPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return FailWithErrno(errno);
  // O_APPEND alone keeps whole writes apart; the lock also covers a write the kernel splits.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int e = errno;
      ::close(fd);
      return FailWithErrno(e);
    }
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : ENOSPC;
      ::close(fd);
      return FailWithErrno(e);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);  // releases the lock
  return true;
}

}  // namespace win::detail
