// The turns of the master-copy writers.
#include "peers/fleetmgr/master_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fleetmgr {

MasterLock::MasterLock(const std::string& root) {
  m_fd = ::open((root + "/masters.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (m_fd < 0) return;
  // Each holder opens the file itself, so two threads of serve take turns as two processes do.
  while (::flock(m_fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(m_fd);
    m_fd = -1;
    return;
  }
}

MasterLock::~MasterLock() {
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace fleetmgr
