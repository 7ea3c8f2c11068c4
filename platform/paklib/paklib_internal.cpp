// Failures, the output limit and pending files of the archive library.
#include "platform/paklib/paklib_internal.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/station.h"

namespace paklib {

namespace fs = std::filesystem;

// Gives the exports their groundwork: a byte limit taken from the environment, station and path
// checks, and output that appears under its final name only when complete. A PendingFile goes from
// Open through its writes to Commit, and the writes draw on a budget the caller owns, so several
// files can share one limit. ReplaceProblem is asked before a replacement; KeptAttributes is built
// before it and restored after it.
uint64_t MaxOutputBytes() {
  constexpr uint64_t kDefault = 1ull << 30;
  const char* text = std::getenv("DESKWARD_PAKLIB_MAX_OUTPUT");
  if (!text || !*text) return kDefault;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  // The number must fill the whole text: 5000 is used, while 5000k stops at the k and gives the
  // default. 0 is taken as given and allows no bytes at all.
  return (end && *end == '\0') ? value : kDefault;
}

bool EnsureStation(Failure* failure) {
  const win::StationConfig* station = win::Station();
  // A station loaded earlier counts only while its root is still the one wanted now; otherwise it
  // is loaded again.
  if (!station || station->root != win::StationRoot()) {
    std::string why;
    if (!win::ReloadStation(&why)) {
      *failure = {kArchiveError, win::StationRoot(), "No station"};
      return false;
    }
  }
  return true;
}

bool HostPath(const std::string& dosPath, std::string* host, Failure* failure, int32_t code) {
  if (win::ToHostPath(dosPath, host)) return true;
  *failure = {code, dosPath, "All or part of the path is invalid."};
  return false;
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Open(const std::string& targetHost) {
  static std::atomic<unsigned> counter{0};
  m_target = targetHost;
  fs::path target(targetHost);
  for (int attempt = 0; attempt < 100 && !m_file; ++attempt) {
    // The temporary file shares the target's directory, so the rename in Commit stays within one
    // file system. The counter keeps names apart inside this process; against other processes the
    // x mode decides, as it refuses a name that already exists.
    m_temp = (target.parent_path() / ("~pak" + std::to_string(counter++) + ".tmp")).string();
    std::error_code ec;
    if (fs::exists(m_temp, ec)) continue;
    m_file = std::fopen(m_temp.c_str(), "wbx");
  }
  return m_file != nullptr;
}

bool PendingFile::Write(const void* data, size_t size, uint64_t* budget) {
  if (!m_file) return false;
  if (size > *budget) {
    m_overBudget = true;
    return false;
  }
  *budget -= size;
  return size == 0 || std::fwrite(data, 1, size, m_file) == size;
}

bool PendingFile::WriteAt(int64_t offset, const void* data, size_t size, uint64_t* budget) {
  if (!m_file) return false;
  off_t end = ::ftello(m_file);
  if (end < 0 || offset < end) return false;
  uint64_t hole = static_cast<uint64_t>(offset - end);
  // Testing the hole first keeps the subtraction from wrapping below zero. With the end at 100,
  // offset 300, size 50 and a budget of 240, the hole of 200 fits but 50 exceeds the 40 left, so
  // nothing is written.
  if (hole > *budget || size > *budget - hole) {
    m_overBudget = true;
    return false;
  }
  *budget -= hole;
  if (hole != 0 && ::fseeko(m_file, offset, SEEK_SET) != 0) return false;
  return Write(data, size, budget);
}

bool PendingFile::Extend(int64_t size, uint64_t* budget) {
  if (!m_file || std::fflush(m_file) != 0) return false;
  off_t end = ::ftello(m_file);
  if (end < 0) return false;
  if (size <= end) return true;
  uint64_t hole = static_cast<uint64_t>(size - end);
  if (hole > *budget) {
    m_overBudget = true;
    return false;
  }
  *budget -= hole;
  // ftruncate leaves the stream position at the old end, so extending belongs after the last
  // write.
  return ::ftruncate(::fileno(m_file), size) == 0;
}

bool PendingFile::Commit() {
  if (!m_file) return false;
  bool ok = std::fflush(m_file) == 0;
  // The stream is closed even when the flush failed, and a failure of either one prevents the
  // rename.
  ok = std::fclose(m_file) == 0 && ok;
  m_file = nullptr;
  std::error_code ec;
  if (ok) fs::rename(m_temp, m_target, ec);
  if (!ok || ec) {
    fs::remove(m_temp, ec);
    return false;
  }
  // An empty name tells Discard, which the destructor runs, that there is nothing left to remove.
  m_temp.clear();
  return true;
}

void PendingFile::Discard() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  if (!m_temp.empty()) {
    std::error_code ec;
    fs::remove(m_temp, ec);
    m_temp.clear();
  }
}

std::string ReplaceProblem(const std::string& dos, bool clearReadOnly) {
  win::DWORD attributes = win::GetFileAttributes(dos);
  if (attributes == win::INVALID_FILE_ATTRIBUTES) return {};
  if (attributes & win::FILE_ATTRIBUTE_DIRECTORY) return "A directory has the name of the file.";
  if ((attributes & win::FILE_ATTRIBUTE_READONLY) && !clearReadOnly) return "The file could not be accessed.";
  // Replacing is writing: an opener that denies writes holds the file.
  win::FileHandle probe = win::CreateFile(dos, win::GENERIC_WRITE,
                                          win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                                          win::OPEN_EXISTING);
  // Only a sharing violation counts here; any other failure of the probe is passed over.
  if (!probe && win::GetLastError() == win::ERROR_SHARING_VIOLATION) return "The file is in use.";
  return {};
}

KeptAttributes::KeptAttributes(const std::string& dos) : m_dos(dos), m_attributes(win::GetFileAttributes(dos)) {}

void KeptAttributes::Restore() const {
  constexpr win::DWORD kKept = win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM | win::FILE_ATTRIBUTE_ARCHIVE;
  // A target that did not exist has no attributes to put back, and its marker value must be ruled
  // out before the bits are tested.
  if (m_attributes != win::INVALID_FILE_ATTRIBUTES && (m_attributes & kKept)) {
    win::SetFileAttributes(m_dos, m_attributes & kKept);
  }
}

void CopyModificationTime(const std::string& fromHost, const std::string& toHost) {
  std::error_code ec;
  auto when = fs::last_write_time(fromHost, ec);
  if (!ec) fs::last_write_time(toHost, when, ec);
}

void CopyOut(const std::string& text, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  // One byte is kept for the NUL: with a size of 100, a text of 150 bytes is cut to 99.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace paklib
