// MasterLock: fleetmgr's processes change master copies one at a time. `insert` and serve's key
// writes each read a script, change it and put it back; without turns one of them would put back
// a copy without the other's change (a distribution or a variable lost).
#pragma once

#include <string>

namespace fleetmgr {

class MasterLock {
 public:
  // Waits for the turn: an exclusive flock of root/masters.lock (outside files/, so no partner can
  // name it). False when the lock file cannot be opened.
  explicit MasterLock(const std::string& root);
  ~MasterLock();
  MasterLock(const MasterLock&) = delete;
  MasterLock& operator=(const MasterLock&) = delete;

  explicit operator bool() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

}  // namespace fleetmgr
