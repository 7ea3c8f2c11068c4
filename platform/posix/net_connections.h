// Private to the POSIX family: the network connections of a station, kept in its root so that
// every process of the station sees the same drive letters.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/station.h"

namespace win::detail {

struct NetConnection {
  char letter = 0;     // upper case; 0 for a connection without a device
  std::string remote;  // \\SERVER\SHARE or \\SERVER, as connected
  std::string user;    // the account the connection was made for
};

// The station's connections; empty when it has none or cannot be read.
std::vector<NetConnection> ReadNetConnections();

// Reads the connections under the store's lock, lets change edit them, and writes them back
// (atomically) when change returns NO_ERROR. Returns change's result, ERROR_NOT_READY without a
// station, ERROR_CANTWRITE when the store cannot be written.
DWORD UpdateNetConnections(const std::function<DWORD(std::vector<NetConnection>&)>& change);

// The share a connected letter leads to; nullopt when the letter is not connected or its share
// is no longer in station.ini.
std::optional<StationShare> ConnectedDriveShare(const StationConfig& station, char letter);

// Bit 0 for A: up to bit 25 for Z:, one per connected letter.
DWORD ConnectedDriveMask();

// A remote name without its trailing backslashes ("\\SRV\DATA\" is "\\SRV\DATA").
std::string WithoutTrailingBackslashes(std::string unc);

// The share of station.ini with this UNC name (no case, trailing backslashes ignored).
const StationShare* FindShare(const StationConfig& station, const std::string& unc);

}  // namespace win::detail
