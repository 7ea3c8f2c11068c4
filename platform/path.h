// Drive-letter and UNC paths of the station, resolved without case to host paths under it.
#pragma once

#include <string>
#include <vector>

#include "platform/station.h"

namespace win {

constexpr size_t MAX_PATH = 260;

struct ResolvedPath {
  std::string dos;   // full DOS path, backslashes, ".." and "." folded, case as given
  std::string host;  // host path; components that exist carry their on-disk case
  char drive = 0;    // upper-case drive letter, 0 for a UNC path
  std::string rootDos;   // "C:\" or "\\SERVER\SHARE\"
  std::string rootHost;  // host directory of that root
};

// Resolves a DOS path (absolute, drive-relative, rooted, relative or UNC; '/' taken as '\').
// Fails (false, last error set) for: no station (ERROR_NOT_READY), an unknown drive
// (ERROR_PATH_NOT_FOUND), an unknown share (ERROR_BAD_NET_NAME), a name with <>:"|?* or control
// characters (ERROR_INVALID_NAME), ".." past the root or a link that leads out of the root
// (ERROR_ACCESS_DENIED).
bool ResolvePath(const std::string& dosPath, ResolvedPath* out);

// The same, for callers that only need the host path.
bool ToHostPath(const std::string& dosPath, std::string* host);

// Folds a DOS path into its full form without touching the disk; false when it climbs past the root.
bool FoldDosPath(const std::string& dosPath, std::string* full);

// The process's current directory as a DOS path ("C:\" at start).
std::string CurrentDirectoryDos();
void SetCurrentDirectoryDos(const std::string& fullDos);

// Case-insensitive comparison of two names or paths in the system's code page.
bool EqualNoCase(const std::string& a, const std::string& b);

// Splits a folded DOS path below its root into components.
std::vector<std::string> SplitDosComponents(const std::string& pathBelowRoot);

}  // namespace win
