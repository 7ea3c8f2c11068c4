// Appending peer records.
#include "peers/setup/record/peer_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/filesys.h"
#include "platform/process.h"
#include "platform/station.h"

namespace peers {

std::string PeerLogPath() {
  // A variable that is set but empty counts as unset and falls through to the station's own log.
  if (const char* path = std::getenv("DESKWARD_PEER_LOG"); path && *path) return path;
  if (win::StationRoot().empty()) return std::string();
  return win::StationPath("peers.log");
}

std::string PeerRecordLine(const std::string& program, const std::string& event, const std::string& text) {
  return program + "\t" + event + "\t" + text + "\n";
}

// The command line becomes the record's text; the two-argument overload does the writing.
bool RecordPeerEvent(const std::string& event) { return RecordPeerEvent(event, win::GetCommandLine()); }

bool RecordPeerEvent(const std::string& event, const std::string& text) {
  const std::string path = PeerLogPath();
  if (path.empty()) return false;
  const std::string line = PeerRecordLine(win::GetModuleFileName(), event, text);
  // O_APPEND puts the write at the current end of the file, even if another process extended it
  // while this one waited for the lock.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A short write counts as failure. Closing the descriptor releases the lock.
  bool written =
      ::flock(fd, LOCK_EX) == 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written;
}

}  // namespace peers
