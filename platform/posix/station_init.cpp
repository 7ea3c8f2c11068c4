// `station init`: the directories and files of a fresh station.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/path.h"
#include "platform/station.h"

namespace win {

namespace {

bool MakeDirs(const std::string& path, std::string* err) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      cur = path.substr(0, i);
      if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) {
        if (err) *err = cur + ": cannot create directory";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool InitStation(const std::string& root, const StationConfig& wanted, std::string* err) {
  if (!MakeDirs(root, err)) return false;
  struct stat st;
  if (::stat((root + "/station.ini").c_str(), &st) != 0 && !WriteDefaultStationIni(root, wanted, err)) return false;
  for (const char* dir : {"eventlog", "pipes", "windows", "mutex", "scm"}) {
    if (!MakeDirs(root + "/" + dir, err)) return false;
  }
  ::setenv("DESKWARD_STATION", root.c_str(), 1);
  if (!ReloadStation(err)) return false;
  const StationConfig* cfg = Station(err);
  for (const auto& [letter, drive] : cfg->drives) {
    if (!MakeDirs(drive.hostDir, err)) return false;
  }
  for (const auto& share : cfg->shares) {
    if (!MakeDirs(share.hostDir, err)) return false;
  }
  for (const std::string& dos : {cfg->windowsDir, cfg->windowsDir + "\\SYSTEM32"}) {
    std::string host;
    if (!ToHostPath(dos, &host) || !MakeDirs(host, err)) {
      if (err && err->empty()) *err = dos + ": cannot create";
      return false;
    }
  }
  return true;
}

}  // namespace win
