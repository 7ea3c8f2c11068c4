// Expanding a whole archive into a directory of the station.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/paklib/notifier.h"
#include "platform/paklib/paklib_internal.h"

namespace paklib {

// Checks every entry first (names that stay inside the destination, plain files and directories
// only, no more than kMaxEntries), so an unsafe archive writes nothing; then writes the entries,
// each under a temporary name that replaces its target only when complete. Each new directory is
// announced as 128 with its path and a final "\", each file as 128 with its path, before the
// change. *lastPath gets the last path written.
bool ExpandArchiveInto(const std::string& archiveDos, const std::string& destDos, uint32_t flags,
                       const Notifier& notifier, std::string* lastPath, Failure* failure);

// Splits an entry name into the components of a relative path; false for a name that is absolute,
// carries a drive or stream colon, or climbs with "..". Empty and "." components are dropped.
bool SplitEntryName(const std::string& name, std::vector<std::string>* components);

}  // namespace paklib
