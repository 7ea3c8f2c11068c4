// What GetArchive and VerGetFile do with a fetched file on the station: the archive expanded into
// a directory (through the archive library PAKLIB32.DLL), or the file installed by the version
// installer when it is not older than the installed copy. Changes are announced first (events
// 128 and 133 to the process's announcer); a refused announcement changes nothing.
#pragma once

#include <string>

#include "transport/net_endpoint.h"

namespace transport {

// A name for a fetched file that nothing else uses: in directory, or in its nearest existing
// parent when it does not exist yet. False (status 15) when no directory of the path exists.
bool StagingPath(const std::string& directoryDos, std::string* stagedDos, net::Failure* why);

// Expands every entry of the archive at archiveDos into directoryDos (made when missing).
// Failures: 15 with the archive library's text and detail.
bool ExpandStagedArchive(const std::string& archiveDos, const std::string& directoryDos, net::Failure* why);

// Installs stagedDos as destinationDos through the version installer: an older source leaves the
// installed copy (success); a destination in use is written as its name with the last character
// replaced by "~" and announced as 133 "destination=temporary" (without an announcer: failure).
// Failures: 15 naming the installer's answer. The staged file is left to the caller.
bool InstallStagedVersion(const std::string& stagedDos, const std::string& destinationDos, net::Failure* why);

}  // namespace transport
