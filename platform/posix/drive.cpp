// Drive types from station.ini and free space from statvfs of the drive's host directory.
#include "platform/drive.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/path.h"
#include "platform/posix/fs_posix.h"
#include "platform/posix/net_connections.h"
#include "platform/posix/posix.h"

namespace win {

namespace {

// Answers questions about drives from two sources: the station's drive table and the connected
// network drives settle which letters exist and of what type, while statvfs on the host directory
// behind a DOS path gives the space figures. An empty root stands for the root of the current
// directory. GetDiskFreeSpace takes only a drive root or a configured share, whereas
// GetDiskFreeSpaceEx takes a directory.
constexpr std::uint64_t kFat16Clusters = 65535;
constexpr DWORD kFat16ClusterBytes = 32 * 1024;
constexpr DWORD kSectorBytes = 512;

UINT TypeCode(DriveType type) {
  switch (type) {
    case DriveType::Fixed: return DRIVE_FIXED;
    case DriveType::Removable: return DRIVE_REMOVABLE;
    case DriveType::CdRom: return DRIVE_CDROM;
    case DriveType::Remote: return DRIVE_REMOTE;
    case DriveType::Ram: return DRIVE_RAMDISK;
  }
  return DRIVE_UNKNOWN;
}

// "C:\", "C:" or "C:/" to the drive letter; 0 when root is no drive root.
char DriveOfRoot(const std::string& root) {
  // The size test comes first, so a shorter string is never indexed. "c:/" gives 'C', while
  // "C:\TEMP" gives 0.
  bool form = (root.size() == 2 || (root.size() == 3 && (root[2] == '\\' || root[2] == '/'))) && root[1] == ':' &&
              std::isalpha(static_cast<unsigned char>(root[0]));
  return form ? static_cast<char>(std::toupper(static_cast<unsigned char>(root[0]))) : 0;
}

bool IsShareRoot(const StationConfig& st, const std::string& root) {
  std::string unc = root;
  while (!unc.empty() && (unc.back() == '\\' || unc.back() == '/')) unc.pop_back();
  // The whole remaining string must equal a share's name, ignoring case; a folder below the share
  // does not match.
  return std::any_of(st.shares.begin(), st.shares.end(), [&](const StationShare& s) { return EqualNoCase(s.unc, unc); });
}

std::string CurrentRoot() {
  std::string cwd = CurrentDirectoryDos();
  // Three characters keep the separator: "C:\WORK\A" becomes "C:\". A current directory without a
  // drive letter comes back whole.
  return cwd.size() >= 2 && cwd[1] == ':' ? cwd.substr(0, 3) : cwd;
}

bool StatVfsOf(const std::string& dosPath, struct statvfs* vfs) {
  ResolvedPath path;
  detail::HostInfo info;
  if (!detail::StatExisting(dosPath, &path, &info)) return false;
  return ::statvfs(path.host.c_str(), vfs) == 0 || detail::FailWithErrno(errno);
}

DWORD Clamp32(std::uint64_t v) { return static_cast<DWORD>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

}  // namespace

UINT GetDriveType(const std::string& rootGiven) {
  const StationConfig* st = Station();
  if (!st) return DRIVE_UNKNOWN;
  std::string root = rootGiven.empty() ? CurrentRoot() : rootGiven;
  if (char letter = DriveOfRoot(root)) {
    auto it = st->drives.find(letter);
    // A drive of the station wins over a network connection on the same letter.
    if (it != st->drives.end()) return TypeCode(it->second.type);
    return detail::ConnectedDriveShare(*st, letter) ? DRIVE_REMOTE : DRIVE_NO_ROOT_DIR;
  }
  return IsShareRoot(*st, root) ? DRIVE_REMOTE : DRIVE_NO_ROOT_DIR;
}

DWORD GetLogicalDrives() {
  const StationConfig* st = Station();
  if (!st) {
    SetLastError(ERROR_NOT_READY);
    return 0;
  }
  DWORD mask = 0;
  // Bit 0 is A, so drives C and E give 0x4 | 0x10 = 0x14. The shift relies on the keys being
  // capital letters.
  for (const auto& [letter, drive] : st->drives) mask |= 1u << (letter - 'A');
  return mask | detail::ConnectedDriveMask();
}

bool GetDiskFreeSpace(const std::string& rootGiven, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                      DWORD* freeClusters, DWORD* totalClusters) {
  std::string root = rootGiven.empty() ? CurrentRoot() : rootGiven;
  if (detail::FaultFires("GetDiskFreeSpace", root)) return false;
  const StationConfig* st = Station();
  if (!DriveOfRoot(root) && !(st && IsShareRoot(*st, root))) return detail::Fail(ERROR_INVALID_PARAMETER);
  struct statvfs vfs;
  if (!StatVfsOf(root, &vfs)) return false;
  std::uint64_t clusterBytes = std::max<std::uint64_t>(vfs.f_frsize, kSectorBytes);
  std::uint64_t freeCount = vfs.f_bavail, totalCount = vfs.f_blocks;
  // Win95 sees at most 65535 clusters of 32 KB, 2147450880 bytes. On a larger disk with 1 GiB
  // free, the free count becomes 1073741824 / 32768 = 32768. It is converted while clusterBytes
  // still holds the host's unit, so that assignment has to stay last.
  if (st && st->family == Family::Win95 && totalCount * clusterBytes > kFat16Clusters * kFat16ClusterBytes) {
    freeCount = std::min(freeCount * clusterBytes / kFat16ClusterBytes, kFat16Clusters);
    totalCount = kFat16Clusters;
    clusterBytes = kFat16ClusterBytes;
  }
  *sectorsPerCluster = static_cast<DWORD>(clusterBytes / kSectorBytes);
  *bytesPerSector = kSectorBytes;
  *freeClusters = Clamp32(freeCount);
  *totalClusters = Clamp32(totalCount);
  return true;
}

bool GetDiskFreeSpaceEx(const std::string& directory, std::uint64_t* freeToCaller, std::uint64_t* totalBytes,
                        std::uint64_t* totalFree) {
  if (detail::FaultFires("GetDiskFreeSpace", directory)) return false;
  struct statvfs vfs;
  if (!StatVfsOf(directory.empty() ? CurrentRoot() : directory, &vfs)) return false;
  // f_bavail leaves out the blocks reserved for privileged users and f_bfree includes them, so the
  // two free figures can differ. Each output may be null.
  if (freeToCaller) *freeToCaller = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (totalBytes) *totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  if (totalFree) *totalFree = static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  return true;
}

}  // namespace win
