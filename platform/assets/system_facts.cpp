// The system sections of the inventory.
#include "platform/assets/system_facts.h"

#include <unistd.h>

#include "platform/drive.h"
#include "platform/sysinfo.h"

namespace assets {

namespace {

const char* DriveTypeName(win::UINT type) {
  switch (type) {
    case win::DRIVE_FIXED: return "fixed";
    case win::DRIVE_REMOVABLE: return "removable";
    case win::DRIVE_CDROM: return "cdrom";
    case win::DRIVE_REMOTE: return "remote";
    case win::DRIVE_RAMDISK: return "ramdisk";
    // Takes in DRIVE_UNKNOWN and DRIVE_NO_ROOT_DIR too.
    default: return "unknown";
  }
}

std::string FamilyName(win::DWORD platformId) {
  return platformId == win::VER_PLATFORM_WIN32_NT ? "Windows NT" : "Windows 95";
}

// major.minor.build; on the 95 family the build is the low word.
std::string VersionText(const win::OSVERSIONINFO& v) {
  // The 95 family keeps version numbers in the high word: 0x040003B6 masked gives 950, so the text
  // reads 4.0.950 and not 4.0.67109814.
  win::DWORD build = v.dwPlatformId == win::VER_PLATFORM_WIN32_NT ? v.dwBuildNumber : (v.dwBuildNumber & 0xFFFF);
  return std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." + std::to_string(build);
}

std::uint64_t HostPages(int name) {
  // sysconf answers -1 for a figure it cannot give, which becomes 0 here. Both factors are widened
  // before multiplying, so 2097152 pages of 4096 bytes give 8589934592 even where long has 32
  // bits.
  long pages = ::sysconf(name), pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
}

}  // namespace

std::vector<DriveFacts> StationDrives() {
  std::vector<DriveFacts> drives;
  win::DWORD mask = win::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit i stands for the letter i places after A, so a mask of 0xC gives C and then D.
    if (!(mask & (1u << i))) continue;
    DriveFacts d;
    d.letter = static_cast<char>('A' + i);
    std::string root = std::string(1, d.letter) + ":\\";
    d.type = DriveTypeName(win::GetDriveType(root));
    // The figure for the caller's own free space is skipped; free is the total. When the call
    // fails the drive still goes into the list, with measured false.
    d.measured = win::GetDiskFreeSpaceEx(root, nullptr, &d.size, &d.free);
    drives.push_back(d);
  }
  return drives;
}

void WriteSystem(IniWriter& ini, const std::vector<DriveFacts>& drives) {
  ini.Section("System");
  win::OSVERSIONINFO version;
  if (win::GetVersionEx(&version)) {
    ini.Value("Family", FamilyName(version.dwPlatformId));
    ini.Value("Version", VersionText(version));
  }
  std::string name;
  // name serves both calls, and each result is tested, so a failed second call writes an empty
  // user name and not the computer's.
  ini.Value("ComputerName", win::GetComputerName(&name) ? name : std::string());
  ini.Value("UserName", win::GetUserName(&name) ? name : std::string());
  ini.Value("WindowsDirectory", win::GetWindowsDirectory());
  ini.Value("SystemDirectory", win::GetSystemDirectory());
  ini.Value("Memory", HostPages(_SC_PHYS_PAGES));
  ini.Value("AvailableMemory", HostPages(_SC_AVPHYS_PAGES));
  long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  ini.Value("Processors", static_cast<std::uint64_t>(processors > 0 ? processors : 1));
  std::string letters;
  for (const DriveFacts& d : drives) letters += (letters.empty() ? "" : ",") + std::string(1, d.letter) + ":";
  ini.Value("Drives", letters);

  for (const DriveFacts& d : drives) {
    ini.Section(std::string("Drive ") + d.letter);
    ini.Value("Root", std::string(1, d.letter) + ":\\");
    ini.Value("Type", d.type);
    // Size and Free are left out when they were not read, so a written 0 is a measured figure.
    if (d.measured) {
      ini.Value("Size", d.size);
      ini.Value("Free", d.free);
    }
  }
}

}  // namespace assets
