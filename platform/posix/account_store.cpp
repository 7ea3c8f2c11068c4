// The security/ files of the station: whole-file reads and locked read-modify-write updates.
#include "platform/posix/account_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/posix/host_file.h"
#include "platform/posix/posix.h"
#include "platform/station.h"

namespace win::detail {

namespace {

// The security directory; made only for a writer, so that readers (every changing file call
// asks for the protected directories) cost no more than one stat.
std::string SecurityDirectory(bool create) {
  // Without a station root the path stays empty, which the callers report as ERROR_NOT_READY.
  if (StationRoot().empty()) return std::string();
  const std::string dir = StationPath("security");
  // EEXIST is the normal case after the first write, or when another process made the directory at
  // the same moment.
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  return dir;
}

// An exclusive flock of security/.lock for as long as it lives.
class SecurityLock {
 public:
  explicit SecurityLock(const std::string& dir) {
    // The lock has a file of its own because the data files are replaced by a rename: a lock on
    // one of them would stay with the old file. O_CLOEXEC keeps a started program from inheriting
    // the descriptor and holding the lock on.
    m_fd = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) return;
    // Waits for the current holder; a signal can interrupt the wait, which is then started again.
    while (::flock(m_fd, LOCK_EX) == -1 && errno == EINTR) {
    }
  }
  ~SecurityLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  SecurityLock(const SecurityLock&) = delete;
  SecurityLock& operator=(const SecurityLock&) = delete;
  explicit operator bool() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

}  // namespace

std::string SecurityFilePath(const std::string& name) {
  const std::string dir = SecurityDirectory(false);
  return dir.empty() ? std::string() : dir + "/" + name;
}

bool ReadSecurityLines(const std::string& name, std::vector<std::string>* lines) {
  lines->clear();
  const std::string path = SecurityFilePath(name);
  if (path.empty()) return Fail(ERROR_NOT_READY);
  // A missing file counts as read and empty, so the first update can create it.
  if (::access(path.c_str(), F_OK) != 0) return true;
  std::ifstream in(path);
  if (!in) return Fail(ERROR_CANTREAD);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are skipped here and therefore vanish at the next update.
    if (!line.empty()) lines->push_back(line);
  }
  // Reaching the end sets only eof and fail; bad means a real read error.
  return !in.bad() || Fail(ERROR_CANTREAD);
}

bool UpdateSecurityLines(const std::string& name, const std::function<bool(std::vector<std::string>&)>& change) {
  const std::string dir = SecurityDirectory(true);
  if (dir.empty()) return Fail(ERROR_NOT_READY);
  // Taken before the read and held past the replacement. change must not update a security file
  // itself: the second lock would wait for this one forever.
  SecurityLock lock(dir);
  if (!lock) return FailWithErrno(errno);
  std::vector<std::string> lines;
  if (!ReadSecurityLines(name, &lines) || !change(lines)) return false;
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return ReplaceHostFile(dir + "/" + name, text) || Fail(ERROR_CANTWRITE);
}

std::vector<std::string> SplitFields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = line.find(separator, start);
    // Empty fields are kept: "a,,b" gives "a", "" and "b", and an empty line gives one empty
    // field.
    fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

std::string JoinFields(const std::vector<std::string>& fields, char separator) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += separator;
    out += fields[i];
  }
  return out;
}

}  // namespace win::detail
