// Whole-file replacement of host files through a temporary file and a rename.
#include "platform/posix/host_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/faults.h"
#include "platform/posix/posix.h"

namespace win::detail {

namespace {

// The name is fixed, so that the next writer or RemoveHostFileLeftover can find what a killed
// writer left.
std::string TempOf(const std::string& host) { return host + ".new"; }

// "a.ini" gives ".", "/a.ini" gives "/" and "/x/a.ini" gives "/x".
std::string DirectoryOf(const std::string& host) {
  size_t sep = host.rfind('/');
  return sep == std::string::npos ? "." : sep == 0 ? "/" : host.substr(0, sep);
}

// write may take only part of the text, so each round goes on from done. A result of 0 counts as
// failure, since retrying it could loop forever.
bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

DirectoryLock::DirectoryLock(const std::string& hostDir) {
  // An flock belongs to the open file description. O_CLOEXEC keeps a program started meanwhile
  // from inheriting the descriptor and holding the lock on.
  m_fd = ::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_fd < 0) {
    Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWin(errno));
    return;
  }
  while (::flock(m_fd, LOCK_EX) == -1 && errno == EINTR) {
  }
}

DirectoryLock::~DirectoryLock() {
  // Closing the descriptor is also what releases the lock.
  if (m_fd >= 0) ::close(m_fd);
}

void DirectoryLock::Sync() const { ::fsync(m_fd); }

bool ReplaceHostFile(const std::string& host, const std::string& text) {
  // Held until the function returns, so it covers the temporary file, the rename, the cleanup and
  // the directory sync.
  DirectoryLock turn(DirectoryOf(host));
  if (!turn) return false;
  const std::string temp = TempOf(host);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // On disk before the rename, so that a crash after it finds the whole new text.
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0 && !faults::Fires("ReplaceHostFile", host);
  // close and unlink may overwrite errno, so it is kept here and put back for the caller on
  // failure.
  int error = errno;
  // close stands first so that it runs even when ok is already false.
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), host.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = error;
    return false;
  }
  // The fsync of the file does not cover its directory entry, so the rename needs a sync of its
  // own.
  turn.Sync();
  return true;
}

void RemoveHostFileLeftover(const std::string& host) {
  DirectoryLock turn(DirectoryOf(host));
  if (turn) ::unlink(TempOf(host).c_str());
}

bool HostFileIsBlank(const std::string& host) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing file counts as blank; one that cannot be opened for another reason may hold
  // text.
  if (fd < 0) return errno == ENOENT;
  char buf[4096];
  bool blank = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A file that cannot be read (a directory among them) is not taken for an empty one.
    if (n < 0) blank = false;
    if (n <= 0) break;
    // isspace is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast.
    for (ssize_t i = 0; i < n && blank; ++i) blank = std::isspace(static_cast<unsigned char>(buf[i]));
    if (!blank) break;
  }
  ::close(fd);
  return blank;
}

}  // namespace win::detail
