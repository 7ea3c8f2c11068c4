// AgentSettings: the one process-wide record of what the agent read at start-up (files, switches
// and identity), filled once by the start-up sequence and then read by every subsystem.
#pragma once

#include <cstdint>
#include <string>

namespace agent {

// Built-in values of the record; the readers fall back to them.
inline constexpr const char* kDefaultPhoneBook = "VANTORIX";
inline constexpr const char* kDefaultDialNumber = "*";  // the connection's own number
inline constexpr const char* kDefaultInventoryItems = "*.EXE,*.COM";
inline constexpr int32_t kDefaultLogLevel = 1;
inline constexpr int32_t kDefaultMaxNumberOfUndos = 3;
inline constexpr long kDefaultMaxLogFileSize = 20000;
inline constexpr int32_t kDefaultInventoryUpdate = 7;
inline constexpr int32_t kDefaultRetryTime = 1440;  // minutes
inline constexpr size_t kMaxNetworkName = 31;       // characters kept of NetworkName and NodeName
inline constexpr size_t kMaxNetworkSource = 260;

struct AgentSettings {
  // Files and directories (not read from a file). Directories end with "\".
  std::string installationFile;  // -I, else WSAGENT.INI of the program directory
  std::string machineFile;       // per-computer WSAGENT.INI (-MC or ComputerDir)
  std::string userFile;          // per-user WSAGENT.INI (-MU or UserDir)
  std::string workingFile;       // the script file the start-up keys come from
  std::string settingsFile;      // the working file, or NetworkSource when that is set
  std::string agentDirectory;    // directory of the settings file: WSAGENT.LOG, .UND, .QUE, ...
  std::string programDirectory;
  std::string windowsDirectory;
  std::string systemDirectory;
  std::string system16Directory;
  std::string bootDrive;

  // Dial-up (working file, [Control] Dialup and [Dialup]).
  bool dialupEnabled = false;                       // Dialup is exactly "1"
  std::string dialupConnection;  // ManagerPhoneBook; kDefaultPhoneBook when enabled and empty
  std::string managerPhoneNumber;                   // ManagerPhoneNumber
  std::string dialNumber = kDefaultDialNumber;      // OverridePhoneNumber
  std::string ownPhoneNumber;                       // [Variables] PhoneNumber
  std::string dialupUser;                           // DialupUser: transport global option 11
  std::string dialupPassword;                       // DialupPassword: option 12 (secret)

  // Identity and transport (installation file, [Control] and [Variables]).
  std::string transportType;     // TransportType; required
  int32_t netbiosAdapter = 0;    // NetBIOSAdapter
  std::string agentType;         // AgentType, upper-cased: BRANCH, NOSPLIT, DOS
  std::string branchName;        // BranchName
  std::string agentVersion;      // AgentVersion (also from the user settings file)
  std::string userName;          // -N, UserName, or derived
  std::string computerName;      // -C, ComputerName, or derived
  int32_t useUniqueName = 0;     // UseUniqueName: 1 makes the user name user/computer
  std::string userDir;           // UserDir
  std::string computerDir;       // ComputerDir
  std::string exeDir;            // ExeDir
  std::string settingsNodeName;     // NodeName of the user and machine settings files
  std::string settingsNetworkName;  // NetworkName of the user and machine settings files

  // Start-up keys of the working file.
  bool quiet = false;                 // [Control] Quiet is "1" (no further effect)
  std::string managerAddress;         // [<transport type>] ClientNetworkAddress
  std::string remoteSource;           // [Control] RemoteSource
  std::string remoteServer;           // first path component of the remote source
  bool visible = false;               // [Variables] Visible, else [Control] Visible
  bool exitAfterStart = false;        // [Control] ExitAfterStart
  bool manual = false;                // [Variables] Manual

  // Settings-file keys (ReadStartupSettings).
  std::string networkName;    // [Control] NetworkName: the agent's name at the manager
  std::string nodeName;       // [Control] NodeName: the name the agent listens under
  std::string networkSource;  // [Control] NetworkSource

  // Settings-file keys (ReadAgentSettings), in the order they are read.
  int32_t logLevel = kDefaultLogLevel;                  // [Variables] LogLevel
  int32_t maxNumberOfUndos = kDefaultMaxNumberOfUndos;  // [Variables] MaxNumberOfUndos
  std::string undoDirectory;                            // [Variables] UndoDirectory, ends "\"
  long maxLogFileSize = kDefaultMaxLogFileSize;         // [Variables] MaxLogFileSize
  std::string passwordList;                             // [Control] Password (text as read)
  uint32_t sealSeed = 0;                                // first entry of the password list
  uint32_t transportPassword = 0;                       // last entry of the password list
  uint32_t previousTransportPassword = 0;               // the one held before it changed
  int32_t inventoryUpdate = kDefaultInventoryUpdate;    // [Variables] InventoryUpdate
  std::string inventoryItems = kDefaultInventoryItems;  // [Variables] InventoryItems
  std::string extendedInventoryFiles;                   // [Variables] ExtendedInventoryFiles
  std::string extendedInventoryRun;                     // [Variables] ExtendedInventoryRun
  std::string remoteDir;                                // [Variables] RemoteDir
  std::string installFiles;                             // [Variables] InstallFiles
  std::string rcontrolFiles;                            // [Variables] RControlFiles
  std::string installDirectory;                         // [Control] InstallDir
  std::string meterDirectory;                           // [Variables] MeterDir

  // FLEETCOM.INI of the program directory, [Network] RetryTime.
  int32_t retryTime = kDefaultRetryTime;

  // Settled by identification (not read from a file under these names).
  std::string userNetworkName;
  std::string computerNetworkName;
  std::string ownAddress;          // the agent's own network address
  std::string managerSideAddress;  // address the manager recorded for the agent at start-up
  std::string userProfileDir;      // settled at start-up, no trailing "\"
  std::string defaultDirectory;    // second text of the manager's GetName answer
  bool installMode = false;        // switch -I
  bool overwrite = false;          // switch -O (with -I)
  bool batchMode = false;          // no listener: the address comes from FLEETMGR.INI

  // Of the running distribution.
  std::string scriptDirectory;     // ends with "\"
  std::string runRemoteServer;     // server part of the remote source when the run started
  bool noUndo = false;             // the distribution switched undo off (or undo lines run)

  // The fixed link password of the site file (secret): what manager calls identify with.
  uint32_t linkPassword = 0;
  // The radix the password list and the seeds are written in (site file).
  int sealRadix = 36;
};

// value written in radix (2..36): digits, then lower-case letters; "0" for zero.
std::string FormatInRadix(uint32_t value, int radix);

// The directory part of a DOS path, ending with "\" (empty when the path has no "\" or ":").
std::string DirectoryOf(const std::string& path);

// The agent's record. Start-up fills it; afterwards it is only read, except where a subsystem
// owns a change (the names by identification, the password list by the script code).
AgentSettings& Settings();

// Back to a fresh record (the defaults above); for tests and for a new start-up.
void ResetSettings();

}  // namespace agent
