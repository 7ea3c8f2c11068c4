// The case-folded index of directory listings behind MatchInDirectory (posix.h): a name asked
// for in another case than the one on disk, or not there at all, costs a hash lookup instead of
// a read of the whole directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace win::detail {

// What the index holds and has done in this process, for tests and benchmarks.
struct DirIndexStats {
  std::size_t listings = 0;    // directories indexed now
  std::size_t bytes = 0;       // memory they take, estimated
  std::uint64_t scans = 0;     // whole directory reads since the process started
  std::size_t watched = 0;     // listings whose changes arrive by inotify (the others: by times)
};

DirIndexStats DirectoryIndexStats();

// MatchInDirectory (posix.h) for a directory the caller has open as dirFd (dir is its host
// path): its status is read from the descriptor, with no walk of the path.
std::string MatchInOpenDirectory(int dirFd, const std::string& dir, const std::string& name);

// Drops every listing (the next lookup in each directory reads it again).
void ForgetDirectoryListings();

// Test seam: false makes the index check listings by the directory's times only, as it does
// when inotify is not available; true (the default) uses inotify where it can. Drops every
// listing.
void UseDirectoryWatches(bool use);

}  // namespace win::detail
