// Drives of the station: their types, the logical-drive mask and free space.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace win {

using UINT = unsigned int;

enum : UINT {
  DRIVE_UNKNOWN = 0,
  DRIVE_NO_ROOT_DIR = 1,
  DRIVE_REMOVABLE = 2,
  DRIVE_FIXED = 3,
  DRIVE_REMOTE = 4,
  DRIVE_CDROM = 5,
  DRIVE_RAMDISK = 6,
};

// Type of a root ("C:\", "C:", "\\SERVER\SHARE\"; empty means the current drive) as station.ini
// gives it (a letter connected to a share, platform/wnet.h, is DRIVE_REMOTE); DRIVE_NO_ROOT_DIR for a drive or share the station does not have, or a path that is
// not a root.
UINT GetDriveType(const std::string& root);

// Bit 0 for A: up to bit 25 for Z:, one per drive of the station and per connected letter; 0
// without a station.
DWORD GetLogicalDrives();

// Free space of a root in the old form: 512-byte sectors, clusters of the host's fragment size.
// The 95 family reports at most 2 GB (65535 clusters of 32 KB), as FAT16 did. Errors: 3 for a
// drive the station does not have, 87 for a path that is not a root.
bool GetDiskFreeSpace(const std::string& root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                      DWORD* freeClusters, DWORD* totalClusters);

// Free space in bytes of any existing directory (a null pointer skips that figure), from the
// host file system of the drive. Errors: 2/3 missing, path errors.
bool GetDiskFreeSpaceEx(const std::string& directory, std::uint64_t* freeToCaller, std::uint64_t* totalBytes,
                        std::uint64_t* totalFree);

}  // namespace win
