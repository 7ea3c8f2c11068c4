// Pieces shared by the archive library's exports: failures, the output limit, and files written
// under a temporary name that replace their target only when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace paklib {

// A failure as the library reports it: code, text (a path) and detail.
struct Failure {
  int32_t code = 0;
  std::string text;
  std::string detail;
};

constexpr int32_t kArchiveError = -122;   // "Unable to expand archive file."
constexpr int32_t kCreateError = -104;    // "Unable to create destination file"
constexpr int32_t kNotFoundError = -102;  // "Unable to locate requested file"

// Most bytes one call may write (all entries together), against decompression bombs:
// DESKWARD_PAKLIB_MAX_OUTPUT (bytes) when set, else 1 GiB.
uint64_t MaxOutputBytes();
// Most entries one archive may hold.
constexpr uint64_t kMaxEntries = 100000;

// The station must be the one named by DESKWARD_STATION now; the library keeps its own copy.
bool EnsureStation(Failure* failure);

// Host path of a DOS path (climbs and links out of the drive refused).
bool HostPath(const std::string& dosPath, std::string* host, Failure* failure, int32_t code);

// A file written under a temporary name in the target's directory; Commit renames it over the
// target, anything else removes it, so a failure never leaves a partial or damaged target.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  bool Open(const std::string& targetHost);
  // Writes all bytes, counting them against *budget; false when the budget or the disk is exhausted.
  bool Write(const void* data, size_t size, uint64_t* budget);
  // Writes at offset (at or past the end so far), leaving a hole before it as a sparse member
  // asks; the hole counts against *budget as written bytes do. False also for an offset behind
  // the end (damaged block order).
  bool WriteAt(int64_t offset, const void* data, size_t size, uint64_t* budget);
  // Makes the file size bytes long when it is shorter (a member that ends in a hole).
  bool Extend(int64_t size, uint64_t* budget);
  bool Commit();
  bool OverBudget() const { return m_overBudget; }
  FILE* stream() { return m_file; }

 private:
  void Discard();
  FILE* m_file = nullptr;
  std::string m_temp;
  std::string m_target;
  bool m_overBudget = false;
};

// Why an existing target may not be replaced: a directory, read-only (unless clearReadOnly), or
// in use (held with writes denied). Empty when it may, or does not exist.
std::string ReplaceProblem(const std::string& dos, bool clearReadOnly);

// The hidden, system and archive attributes of a target that is about to be replaced, put back
// once the new file is in place (a replacement is a new file under the old name).
class KeptAttributes {
 public:
  explicit KeptAttributes(const std::string& dos);
  void Restore() const;

 private:
  std::string m_dos;
  uint32_t m_attributes;
};

// Copies the source's modification time to the destination (host paths); failures are ignored.
void CopyModificationTime(const std::string& fromHost, const std::string& toHost);

// Copies text into a C buffer of size bytes, cut to fit, always terminated.
void CopyOut(const std::string& text, char* buffer, size_t size);

}  // namespace paklib
