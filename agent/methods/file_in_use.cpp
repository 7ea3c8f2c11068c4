// IsFileInUse: the version installer's view first, then a write open with every sharing allowed.
#include "agent/methods/local_file_ops.h"
#include "agent/methods/local_path.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/version.h"

namespace agent {

// Tells whether a file is held open in a way that blocks writing. The version installer's in-use
// flag counts only when the copy it found lies in this file's own directory, so a same-named file
// elsewhere does not matter. Otherwise only a sharing violation means in use; a missing file gives
// false.
bool IsFileInUse(const std::string& path) {
  std::string full = localpath::FullPath(path);
  std::string dir, name;
  localpath::SplitDirectory(full, &dir, &name);
  std::string current, recommended;
  win::DWORD found = win::VerFindFile(0, name, std::string(), dir, &current, &recommended);
  if ((found & win::VFF_FILEINUSE) && win::EqualNoCase(current, dir)) return true;
  win::FileHandle probe = win::CreateFile(full, win::GENERIC_WRITE,
                                          win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                                          win::OPEN_EXISTING);
  return !probe && win::GetLastError() == win::ERROR_SHARING_VIOLATION;
}

}  // namespace agent
