// Named mutexes: one lock file per name in the station's mutex/ directory, held with an
// open-file-description lock, so the kernel frees it when the holder's process ends. The first
// byte of the file says whether the last owner released it ("0") or not ("1"): a waiter that gets
// the lock while it says "1" reports WAIT_ABANDONED.
#include "platform/mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/posix/posix.h"
#include "platform/station.h"

namespace win {

struct MutexObject {
  int fd = -1;  // -1: an unnamed mutex of this handle alone
  std::mutex lock;
  std::condition_variable freed;
  std::thread::id owner;
  unsigned count = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

// Names may hold any character; the file name keeps letters, digits, "_", "." and "-".
std::string FileNameOf(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '_' || c == '-' || (c == '.' && !out.empty())) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool SetFileLock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Tries for the file lock until the deadline (none: for ever). The result says whether the last
// owner released it.
DWORD TakeFileLock(int fd, const std::optional<Clock::time_point>& deadline) {
  auto pause = std::chrono::milliseconds(1);
  while (!SetFileLock(fd, F_WRLCK)) {
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return WAIT_FAILED;
    if (deadline && Clock::now() >= *deadline) return WAIT_TIMEOUT;
    auto wait = pause;
    if (deadline) wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()) +
                                            std::chrono::milliseconds(1));
    std::this_thread::sleep_for(wait);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  char state = '0';
  const bool abandoned = ::pread(fd, &state, 1, 0) == 1 && state == '1';
  state = '1';
  if (::pwrite(fd, &state, 1, 0) != 1) {
    SetFileLock(fd, F_UNLCK);
    return WAIT_FAILED;
  }
  return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

void DropFileLock(int fd) {
  const char state = '0';
  if (::pwrite(fd, &state, 1, 0) != 1) {
    // The marker stays "1": the next owner is told the mutex was abandoned, which is safe.
  }
  SetFileLock(fd, F_UNLCK);
}

}  // namespace

HMUTEX CreateMutex(const void*, bool initialOwner, const std::string& name) {
  auto mutex = new MutexObject;
  DWORD error = ERROR_SUCCESS;
  if (!name.empty()) {
    const std::string root = StationRoot();
    if (root.empty()) {
      delete mutex;
      detail::Fail(ERROR_PATH_NOT_FOUND);
      return nullptr;
    }
    const std::string dir = StationPath("mutex");
    ::mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + FileNameOf(name);
    mutex->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (mutex->fd < 0 && errno == EEXIST) {
      error = ERROR_ALREADY_EXISTS;
      mutex->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (mutex->fd < 0) {
      const int err = errno;
      delete mutex;
      detail::FailWithErrno(err);
      return nullptr;
    }
  }
  if (initialOwner) WaitForSingleObject(mutex, 0);
  SetLastError(error);
  return mutex;
}

DWORD WaitForSingleObject(HMUTEX mutex, DWORD ms) {
  if (!mutex) {
    detail::Fail(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::optional<Clock::time_point> deadline;
  if (ms != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(ms);
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(mutex->lock);
  if (mutex->count > 0 && mutex->owner == self) {
    ++mutex->count;
    return WAIT_OBJECT_0;
  }
  // Threads sharing this handle take turns here; other handles and processes meet at the file.
  const auto free = [&] { return mutex->count == 0; };
  if (deadline) {
    if (!mutex->freed.wait_until(hold, *deadline, free)) return WAIT_TIMEOUT;
  } else {
    mutex->freed.wait(hold, free);
  }
  mutex->owner = self;
  mutex->count = 1;
  if (mutex->fd < 0) return WAIT_OBJECT_0;
  hold.unlock();
  const DWORD result = TakeFileLock(mutex->fd, deadline);
  hold.lock();
  if (result == WAIT_TIMEOUT || result == WAIT_FAILED) {
    mutex->count = 0;
    mutex->owner = {};
    mutex->freed.notify_one();
    if (result == WAIT_FAILED) detail::FailWithErrno(errno);
  }
  return result;
}

bool ReleaseMutex(HMUTEX mutex) {
  if (!mutex) return detail::Fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> hold(mutex->lock);
  if (mutex->count == 0 || mutex->owner != std::this_thread::get_id()) return detail::Fail(ERROR_NOT_OWNER);
  if (--mutex->count > 0) return true;
  if (mutex->fd >= 0) DropFileLock(mutex->fd);
  mutex->owner = {};
  mutex->freed.notify_one();
  return true;
}

bool CloseHandle(HMUTEX mutex) {
  if (!mutex) return detail::Fail(ERROR_INVALID_HANDLE);
  if (mutex->fd >= 0) ::close(mutex->fd);  // an owned lock goes with it; its marker says abandoned
  delete mutex;
  return true;
}

}  // namespace win
