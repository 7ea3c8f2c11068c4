// The station's system as the inventory describes it: family, version, names, directories,
// drives with size and free space, and the memory and processors of the host it runs on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/assets/ini_writer.h"

namespace assets {

struct DriveFacts {
  char letter = 'C';
  std::string type;  // fixed, removable, cdrom, remote, ramdisk, unknown
  bool measured = false;  // size and free space were read
  std::uint64_t size = 0, free = 0;
};

// Every drive of the station (GetLogicalDrives), by letter.
std::vector<DriveFacts> StationDrives();

// Writes [System] and one [Drive X] section per drive.
void WriteSystem(IniWriter& ini, const std::vector<DriveFacts>& drives);

}  // namespace assets
