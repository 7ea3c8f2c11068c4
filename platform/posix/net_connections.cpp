// The station's connection store: connections.txt in the root, one connection per line
// ("Z<TAB>\\SERVER\SHARE<TAB>user", "-" for no device), replaced whole under connections.lock.
#include "platform/posix/net_connections.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/path.h"
#include "platform/posix/posix.h"

namespace win::detail {

namespace {

constexpr const char* kStoreName = "connections.txt";
constexpr const char* kLockName = "connections.lock";

std::optional<NetConnection> ParseLine(const std::string& line) {
  size_t tab1 = line.find('\t');
  size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
  // The first tab must be at index 1, so the device field is exactly one character. Blank lines
  // and lines with fewer than two tabs are refused too.
  if (tab2 == std::string::npos || tab1 != 1) return std::nullopt;
  NetConnection c;
  c.letter = line[0] == '-' ? 0 : line[0];
  // This range keeps the shift in ConnectedDriveMask between 0 and 25.
  if (c.letter != 0 && (c.letter < 'A' || c.letter > 'Z')) return std::nullopt;
  c.remote = line.substr(tab1 + 1, tab2 - tab1 - 1);
  // The user is the whole rest of the line and may be empty.
  c.user = line.substr(tab2 + 1);
  return c;
}

std::vector<NetConnection> ReadStoreFile(const std::string& host) {
  std::vector<NetConnection> out;
  std::ifstream in(host, std::ios::binary);
  std::string line;
  // A missing file gives an empty list. Lines that do not parse are dropped here, so the next
  // successful update writes the store without them.
  while (std::getline(in, line)) {
    if (auto c = ParseLine(line)) out.push_back(*c);
  }
  return out;
}

bool WriteStoreFile(const std::string& host, const std::vector<NetConnection>& connections) {
  std::ostringstream text;
  for (const NetConnection& c : connections) {
    text << (c.letter ? c.letter : '-') << '\t' << c.remote << '\t' << c.user << '\n';
  }
  // One fixed temporary name is enough because the only caller, UpdateNetConnections, holds the
  // StoreLock.
  std::string temp = host + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text.str();
    // Flushing brings out write errors before the rename; on failure the old store stays in place.
    out.flush();
    if (!out) return false;
  }
  // Readers take no lock: the rename hands them the old list or the new one, never a mix.
  return ::rename(temp.c_str(), host.c_str()) == 0;
}

// An exclusive flock on the lock file for one read-change-write.
class StoreLock {
 public:
  explicit StoreLock(const std::string& host) : m_fd(::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (m_fd < 0) return;
    // flock blocks until the lock is free. A signal can interrupt it, so EINTR tries again; any
    // other error leaves held() false.
    while (::flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(m_fd);
        m_fd = -1;
        return;
      }
    }
  }
  ~StoreLock() {
    // Closing the descriptor gives up the lock. The lock file itself stays, so that later writers
    // lock the same file.
    if (m_fd >= 0) ::close(m_fd);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return m_fd >= 0; }

 private:
  int m_fd;
};

}  // namespace

std::vector<NetConnection> ReadNetConnections() {
  if (StationRoot().empty()) return {};
  return ReadStoreFile(StationPath(kStoreName));
}

DWORD UpdateNetConnections(const std::function<DWORD(std::vector<NetConnection>&)>& change) {
  if (!Station()) return ERROR_NOT_READY;
  StoreLock lock(StationPath(kLockName));
  if (!lock.held()) return ERROR_CANTWRITE;
  std::string host = StationPath(kStoreName);
  // The list must be read after the lock is taken; otherwise two writers could start from the same
  // list and one change would be lost.
  std::vector<NetConnection> connections = ReadStoreFile(host);
  DWORD rc = change(connections);
  // Any result but success discards the edits and leaves the store untouched.
  if (rc != ERROR_SUCCESS) return rc;
  return WriteStoreFile(host, connections) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// The size check spares the two leading backslashes, so a bare "\\" comes back unchanged.
std::string WithoutTrailingBackslashes(std::string unc) {
  while (unc.size() > 2 && unc.back() == '\\') unc.pop_back();
  return unc;
}

// The result points into station.shares, so it must not outlive station or a change to that list.
const StationShare* FindShare(const StationConfig& station, const std::string& unc) {
  std::string wanted = WithoutTrailingBackslashes(unc);
  for (const StationShare& share : station.shares) {
    if (EqualNoCase(WithoutTrailingBackslashes(share.unc), wanted)) return &share;
  }
  return nullptr;
}

std::optional<StationShare> ConnectedDriveShare(const StationConfig& station, char letter) {
  for (const NetConnection& c : ReadNetConnections()) {
    if (c.letter != letter) continue;
    const StationShare* share = FindShare(station, c.remote);
    // The first connection with this letter decides, even when its share is gone. The share is
    // copied, so the caller does not depend on the station's list.
    return share ? std::optional<StationShare>(*share) : std::nullopt;
  }
  return std::nullopt;
}

DWORD ConnectedDriveMask() {
  DWORD mask = 0;
  for (const NetConnection& c : ReadNetConnections()) {
    // C: sets bit 2, which is 4. Connections without a device add nothing, and a repeated letter
    // sets the same bit again.
    if (c.letter) mask |= 1u << (c.letter - 'A');
  }
  return mask;
}

}  // namespace win::detail
