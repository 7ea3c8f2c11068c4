// MasterVariables: fleetmgr keeps the variables its stations report ("SetKeyName") in their master
// copies, so that the copy a station fetches at the end of a distribution still holds them.
#pragma once

#include <string>

#include "transport/remote.h"

namespace fleetmgr {

// What a station reports: "STATION,NAME,VALUE".
struct KeyReport {
  std::string station, name, value;
};

// Splits at the first two commas (the value keeps any further ones); blanks around the station
// are dropped. False with *why for fewer than three fields or an empty station.
bool ParseKeyReport(const std::string& arguments, KeyReport* out, std::string* why);

// True when NAME=VALUE can stand as one line of [Variables] and be read back as that variable:
// no CR, LF or zero in either, a name that is not empty, holds no "=" and does not begin with
// "[", "]" or ";". False with *why.
bool KeyFitsScript(const KeyReport& report, std::string* why);

class MasterVariables {
 public:
  // root: fleetmgr's root (for the writers' turns, MasterLock); filesDir: its files/.
  MasterVariables(std::string root, std::string filesDir) : m_root(std::move(root)), m_filesDir(std::move(filesDir)) {}

  // Writes the reported key into [Variables] of every master copy of the station (through a
  // temporary file and a rename, so a station fetching it meanwhile gets the old or the new file
  // whole). 0 when written, the reply naming the copies, or when the station has no master copy
  // here (the call is kept in the record all the same); 4 for a report that is malformed or that
  // the file cannot hold (nothing written); 9 when a copy cannot be written now, so that the
  // station keeps the report and sends it again. One report at a time, and never during an
  // `insert` (MasterLock).
  transport::MethodAnswer Apply(const std::string& arguments);

 private:
  std::string m_root, m_filesDir;
};

}  // namespace fleetmgr
