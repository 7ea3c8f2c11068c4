// The master copies of a station's script that fleetmgr serves: the scripts under files/ whose
// [Control] names the station.
#pragma once

#include <string>
#include <vector>

namespace fleetmgr {

// A master copy: the path a station fetches it by and the manager station's path of it.
struct MasterCopy {
  std::string served;   // "C:\SCRIPTS\WS17.INI", as the stations name it
  std::string station;  // "M:\C\SCRIPTS\WS17.INI", for the script code
};

// Every script under filesDir (a file named *.INI, no larger than kMaxMasterBytes) whose
// [Control] NetworkName, ComputerNetworkName or UserNetworkName equals name (no case), in path
// order. Links are not followed; a path the listener would not serve (outside the root, through a
// link) is never given.
std::vector<MasterCopy> FindMasterCopies(const std::string& filesDir, const std::string& name);

inline constexpr unsigned long long kMaxMasterBytes = 1ull << 20;

}  // namespace fleetmgr
