// VerFindFile over the station's directories.
#include "platform/version.h"

#include <sys/stat.h>

#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/station.h"

namespace win {

namespace {

// A full DOS directory without its final "\" (kept at a root such as "C:\").
std::string DirectoryForm(const std::string& dir) {
  std::string full;
  if (dir.empty() || !FoldDosPath(dir, &full)) return {};
  while (full.size() > 3 && full.back() == '\\') full.pop_back();
  return full;
}

std::string JoinDos(const std::string& dir, const std::string& name) {
  return dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

bool IsRegularFile(const std::string& dosPath) {
  std::string host;
  struct stat st;
  return ToHostPath(dosPath, &host) && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool InUse(const std::string& dosPath) {
  FileHandle probe = CreateFile(dosPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                OPEN_EXISTING);
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

// The cut that VFF_BUFFTOOSMALL reports: a directory longer than a path buffer holds.
bool Fits(std::string* dir) {
  if (dir->size() < MAX_PATH) return true;
  dir->resize(MAX_PATH - 1);
  return false;
}

}  // namespace

DWORD VerFindFile(DWORD flags, const std::string& fileName, const std::string& winDir, const std::string& appDir,
                  std::string* curDir, std::string* destDir) {
  curDir->clear();
  destDir->clear();
  const StationConfig* station = Station();
  std::string windows = DirectoryForm(winDir.empty() && station ? station->windowsDir : winDir);
  std::string system;
  if (station) {
    system = DirectoryForm(station->windowsDir + (station->family == Family::Win95 ? "\\SYSTEM" : "\\SYSTEM32"));
  }
  std::string app = DirectoryForm(appDir);

  bool shared = (flags & VFFF_ISSHAREDFILE) != 0;
  std::vector<std::string> order = shared ? std::vector<std::string>{system, windows}
                                          : std::vector<std::string>{app, windows, system};
  *destDir = shared ? system : app;

  DWORD result = 0;
  for (const std::string& dir : order) {
    if (dir.empty() || !IsRegularFile(JoinDos(dir, fileName))) continue;
    *curDir = dir;
    if (InUse(JoinDos(dir, fileName))) result |= VFF_FILEINUSE;
    if (!EqualNoCase(dir, *destDir)) result |= VFF_CURNEDEST;
    break;
  }
  bool curFits = Fits(curDir);
  bool destFits = Fits(destDir);
  if (!curFits || !destFits) result |= VFF_BUFFTOOSMALL;
  SetLastError(ERROR_SUCCESS);
  return result;
}

}  // namespace win
