// Host files replaced whole, so that a kill leaves the old file or the new one and never a
// half-written or empty one, and the directory lock their writers take turns under.
#pragma once

#include <string>

namespace win::detail {

// An exclusive flock of a host directory for as long as it lives. Writers that replace files of
// one directory through temporary files take turns under it, so two of them never race for the
// same file or temporary file, and what they find of their own naming is a killed writer's.
// Readers do not take it. On failure it is false with the last error set.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& hostDir);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  explicit operator bool() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  // Makes a rename in the directory durable.
  void Sync() const;

 private:
  int m_fd = -1;
};

// Writes text to host through host + ".new", flushed and renamed over host, under an exclusive
// flock of the directory so that two writers never share the temporary file. A temporary file
// left by a killed writer is taken over by the next one. False on failure; host
// is then untouched. Fault point "ReplaceHostFile" (with the host path): after the temporary file
// is written and flushed, before the rename.
bool ReplaceHostFile(const std::string& host, const std::string& text);

// Removes the temporary file that a writer of host killed before its rename left (under the same
// lock, so a live writer keeps its own).
void RemoveHostFileLeftover(const std::string& host);

// True when host does not exist or holds nothing but blanks (what a writer killed between the
// create and the write leaves).
bool HostFileIsBlank(const std::string& host);

}  // namespace win::detail
