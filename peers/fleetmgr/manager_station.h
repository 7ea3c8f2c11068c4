// ManagerStation: the station fleetmgr keeps under its root, so that the script and profile code
// (which speaks DOS paths) and the shared site-settings reader work for a host program.
//
// Layout of a root: files/ (served to stations; drive M: of the manager station), fleetmgr.db
// (the record), station/ (the manager station: its own C: with C:\WINDOWS, M: = files/, and S: =
// the directory of the site file, read only for the site settings).
#pragma once

#include <string>

#include "agent/link/site_settings.h"

namespace fleetmgr {

struct ManagerContext {
  std::string root;      // absolute host path
  std::string filesDir;  // root/files
  std::string database;  // root/fleetmgr.db
  agent::SiteSettings site;
};

// Makes the root's layout and the manager station, points DESKWARD_STATION at it, reads the site
// file (a host path) and hands its values to the transport (site key, link password) and the seal
// code. False with *err (never holding a secret) when the root cannot be made or a site value is
// missing or malformed.
bool OpenManagerStation(const std::string& root, const std::string& siteFile, ManagerContext* out, std::string* err);

// The layout alone (no station, no site file), for the commands that only read the record.
bool ManagerPaths(const std::string& root, ManagerContext* out, std::string* err);

// The manager station's DOS path of a host file under files/ (drive M:); false with *err otherwise.
bool FilesDosPath(const std::string& host, std::string* dos, std::string* err);

}  // namespace fleetmgr
