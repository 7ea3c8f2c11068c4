// The manager station and the site settings of fleetmgr.
#include "peers/fleetmgr/manager_station.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "agent/link/credential_scrambler.h"
#include "agent/script/seal_seed.h"
#include "platform/filesys.h"
#include "platform/station.h"
#include "transport/remote.h"

namespace fleetmgr {

namespace fs = std::filesystem;

namespace {

// Lays out the manager's directories, writes and starts its station, reads the site file through
// that station's drive S: and hands the values to the seal code and the transport.
// OpenManagerStation calls ManagerPaths first because the later steps build on the paths it fills
// in. FilesDosPath translates through the station's drives, so the station has to be up before it
// is called.
bool MakeDir(const std::string& dir, std::string* err) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) *err = dir + ": " + ec.message();
  return !ec;
}

// station.ini is rewritten at every start (the site file may have moved); it goes through a file
// beside it and a rename, so a second fleetmgr starting at the same time never reads half of it.
bool WriteStationIni(const std::string& stationDir, const win::StationConfig& cfg, std::string* err) {
  // mkdtemp overwrites the X's in place, so tmpl names the real directory afterwards. It lies
  // inside stationDir, which keeps the later rename within one file system.
  std::string tmpl = stationDir + "/.ini-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    *err = stationDir + ": cannot make a temporary directory";
    return false;
  }
  bool ok = win::WriteDefaultStationIni(tmpl, cfg, err);
  std::error_code ec;
  if (ok) fs::rename(tmpl + "/station.ini", stationDir + "/station.ini", ec);
  if (ok && ec) {
    *err = stationDir + "/station.ini: " + ec.message();
    ok = false;
  }
  // Reached on success and failure alike. ec has already been examined, so a cleanup that fails
  // does not change the result.
  fs::remove_all(tmpl, ec);
  return ok;
}

}  // namespace

bool ManagerPaths(const std::string& root, ManagerContext* out, std::string* err) {
  if (root.empty()) {
    *err = "--root is required";
    return false;
  }
  std::error_code ec;
  // Normalising keeps a trailing slash, so "/srv/fleet/" is trimmed by the loop to "/srv/fleet",
  // while a bare "/" stays.
  out->root = fs::absolute(root, ec).lexically_normal().string();
  while (out->root.size() > 1 && out->root.back() == '/') out->root.pop_back();
  out->filesDir = out->root + "/files";
  out->database = out->root + "/fleetmgr.db";
  return MakeDir(out->filesDir, err);
}

bool OpenManagerStation(const std::string& root, const std::string& siteFile, ManagerContext* out, std::string* err) {
  if (!ManagerPaths(root, out, err)) return false;
  if (siteFile.empty()) {
    *err = "--site is required (the site settings file shared with the stations)";
    return false;
  }
  std::error_code ec;
  // Resolves links, so S: maps the directory the file really lies in and dosSite uses its real
  // name: /etc/fleet/site.ini becomes S:\site.ini.
  fs::path site = fs::canonical(siteFile, ec);
  if (ec || !fs::is_regular_file(site)) {
    *err = siteFile + ": the site settings file cannot be found";
    return false;
  }
  const std::string stationDir = out->root + "/station";
  if (!MakeDir(stationDir, err)) return false;
  win::StationConfig cfg;
  cfg.root = stationDir;
  cfg.computerName = "FLEETMGR";
  cfg.userName = "fleetmgr";
  cfg.drives['C'] = win::StationDrive{'C', win::DriveType::Fixed, stationDir + "/drives/C", "MANAGER"};
  cfg.drives['M'] = win::StationDrive{'M', win::DriveType::Fixed, out->filesDir, "FILES"};
  cfg.drives['S'] = win::StationDrive{'S', win::DriveType::Fixed, site.parent_path().string(), "SITE"};
  if (!WriteStationIni(stationDir, cfg, err) || !win::InitStation(stationDir, cfg, err)) return false;

  const std::string dosSite = "S:\\" + site.filename().string();
  if (!agent::ReadSiteSettings(dosSite, &out->site, err)) {
    // The reader names the manager's own drive path; the user knows the file by the name given.
    if (err->compare(0, dosSite.size(), dosSite) == 0) err->replace(0, dosSite.size(), siteFile);
    return false;
  }
  if (!agent::ScramblerKeysUsable(out->site, err)) {
    *err = siteFile + ": [Site] " + *err;
    return false;
  }
  if (!agent::SetSealSettings({out->site.sealRadix, out->site.defaultSeed})) {
    *err = siteFile + ": [Site] SealRadix is not usable";
    return false;
  }
  // The transport gets its key and password only after every check above has passed.
  CRemote::SetSiteKey(out->site.siteKey);
  CRemote::SetLinkPassword(out->site.linkPassword);
  return true;
}

bool FilesDosPath(const std::string& host, std::string* dos, std::string* err) {
  std::error_code ec;
  std::string absolute = fs::absolute(host, ec).lexically_normal().string();
  // Clearing bit 0x20 folds the letter's case: 'm' (0x6D) becomes 'M' (0x4D). The size test comes
  // first so that index 1 exists.
  if (win::HostToDosPath(absolute, dos) && dos->size() > 1 && (((*dos)[0] & ~0x20) == 'M') && (*dos)[1] == ':')
    return true;
  *err = host + ": must lie under the root's files directory";
  return false;
}

}  // namespace fleetmgr
