// The station: one host directory that is one emulated workstation, configured by station.ini.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace win {

enum class Family { NT, Win95 };

enum class DriveType { Fixed, Removable, CdRom, Remote, Ram };

struct StationDrive {
  char letter = 'C';      // upper case
  DriveType type = DriveType::Fixed;
  std::string hostDir;    // absolute host directory that is the drive's root
  std::string label;      // volume label
};

struct StationShare {
  std::string unc;        // \\SERVER\SHARE, as written
  std::string hostDir;    // absolute host directory
  std::string user;       // empty: no credentials needed
  std::string password;
};

struct StationConfig {
  std::string root;                 // absolute host path of the station
  Family family = Family::NT;
  int majorVersion = 4;
  int minorVersion = 0;
  std::string computerName = "STATION";
  std::string userName = "Administrator";
  std::string windowsDir = "C:\\WINDOWS";
  std::string restartAction = "simulate";  // simulate, refuse, or a host command
  std::string messageBoxFile;       // host path; empty: message boxes only go to stderr
  std::string messageBoxAnswer;     // IDYES, IDNO, ...; empty: the box's default button
  // Accounts that may manage services; absent: UserName and "Administrator" (docs/services.md).
  std::optional<std::vector<std::string>> administrators;
  // TestFaults=yes: the programs arm the fault table from DESKWARD_FAULTS (platform/faults.h).
  bool testFaults = false;
  std::map<char, StationDrive> drives;
  std::vector<StationShare> shares;
};

// Loads station.ini from the station named by DESKWARD_STATION (once per process; Reload re-reads).
// On failure *err names the file and the key; the station is then unusable.
const StationConfig* Station(std::string* err = nullptr);
bool ReloadStation(std::string* err = nullptr);

// Root of the station named by DESKWARD_STATION; empty when unset.
std::string StationRoot();

// A host path inside the station root ("registry.db", "eventlog", ...).
std::string StationPath(const std::string& relative);

// Parses the text of a station.ini into cfg, with root given; false with *err naming file and key.
bool ParseStationIni(const std::string& text, const std::string& root, StationConfig* cfg, std::string* err);

// Writes a fresh station.ini with default values into root (used by `station init`).
bool WriteDefaultStationIni(const std::string& root, const StationConfig& cfg, std::string* err);

}  // namespace win

namespace win {

// Makes a fresh station in root: station.ini (when absent), the directories of the layout, drive
// C: with the Windows and system directories, and the default registry content. Idempotent.
bool InitStation(const std::string& root, const StationConfig& cfg, std::string* err);

}  // namespace win
