// DriveMapping: network and transport paths to drive-letter paths the workstation can open
// (connecting a drive letter when needed), and drive-letter paths to the network form under
// which the manager reaches the same file. One per agent process; docs/network.md.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace agent {

// One KEY=VALUE line of [MapToLetter] or [MapFromLetter] of FLEETMGR.INI.
struct MapTableEntry {
  std::string key;
  std::string value;
};

// A drive letter as far as new connections go.
enum class LetterState : int { Unavailable = 0, ConnectedByAgent = 1, Free = -1 };

// Flags of a server the agent has reached.
enum : int { kServerReachable = 4, kServerConnectedByAgent = 6 };

// What the last failed server connection was doing.
enum class ServerErrorKind : int { None = 0, Connect = 1 };

// Credentials for new connections; std::nullopt is none (the account's own).
struct NetworkCredentials {
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// The servers the agent has reached and the sessions it opened to them with credentials.
class CNetWorkServerAccess {
 public:
  CNetWorkServerAccess() = default;
  CNetWorkServerAccess(const CNetWorkServerAccess&) = delete;
  CNetWorkServerAccess& operator=(const CNetWorkServerAccess&) = delete;
  // Cancels (forced) every session with flags kServerConnectedByAgent.
  ~CNetWorkServerAccess();

  // Makes sure the server named by path (the first component of a UNC path after two or three
  // backslashes) can be used: already known or enumerable gives kServerReachable; otherwise a
  // connection without a drive letter to \\SERVER with the credentials gives
  // kServerConnectedByAgent ("already assigned" counts as success without an entry). A path
  // without a server (the transport form) is reachable. False when the connection fails; the
  // error is kept (LastError, LastErrorKind).
  bool EnsureConnection(const std::string& path, const NetworkCredentials& credentials);

  // Cancels (forced) the sessions this object opened; their entries are dropped.
  void CancelAgentConnections();

  // Flags of a server (upper-cased name), 0 when unknown.
  int Flags(const std::string& server) const;
  uint32_t LastError() const { return m_lastError; }
  ServerErrorKind LastErrorKind() const { return m_lastErrorKind; }

 private:
  std::map<std::string, int> m_servers;  // upper-case server name -> flags
  uint32_t m_lastError = 0;
  ServerErrorKind m_lastErrorKind = ServerErrorKind::None;
};

class DriveMapping {
 public:
  DriveMapping();
  DriveMapping(const DriveMapping&) = delete;
  DriveMapping& operator=(const DriveMapping&) = delete;

  // Turns *path into a path the workstation can open, in place: the transport form
  // \\STATION\\C:\... or ::STATION::C:\... (false when its server is not station; an empty
  // station checks nothing), then [MapToLetter], StreetTalk and NetWare forms, the drives already
  // connected (a lower-case letter) and, with mayConnect, a new connection of the highest free
  // letter (an upper-case letter). True when *path can now be opened; a drive-letter path or any
  // path while mapping is disabled is true unchanged. False leaves *path as it was; a result
  // longer than 259 characters is false. Logs nothing.
  bool MapToLetter(std::string* path, const std::string& station, bool mayConnect);

  // Turns a drive-letter path into its network form, in place: [MapFromLetter], the network name
  // of a connected drive, else the transport form \\STATION\\ + path (unchanged when station is
  // empty). True also for a path that is not a drive-letter path (unchanged) and while mapping is
  // disabled; false for a drive letter outside A to Z or a result longer than 259 characters.
  bool MapFromLetter(std::string* path, const std::string& station);

  // Cancels (forced) every drive the agent connected; true when each one could be read and
  // cancelled. Called after each distribution run.
  bool DisconnectAgentDrives();

  // Credentials for the connections made from now on (none: the account's own).
  void SetNetworkCredentials(const std::optional<std::string>& user, const std::optional<std::string>& password);

  // The settings, loaded on first use.
  bool Enabled();
  const std::vector<MapTableEntry>& ToLetterTable();
  const std::vector<MapTableEntry>& FromLetterTable();

  LetterState Letter(char driveLetter) const;
  const CNetWorkServerAccess& Servers() const { return m_servers; }

 private:
  void LoadWhenNeeded();
  bool MatchConnectedDrive(std::string* path);
  bool ConnectFreeLetter(std::string* path, const std::string& original);

  bool m_enabled = true;
  bool m_needsLoading = true;
  std::vector<MapTableEntry> m_toLetter;
  std::vector<MapTableEntry> m_fromLetter;
  std::array<LetterState, 26> m_letters{};
  NetworkCredentials m_credentials;
  CNetWorkServerAccess m_servers;
};

// The agent process's one DriveMapping (made on first use; its server sessions are cancelled at
// process end).
DriveMapping& TheDriveMapping();

// Drops the process's DriveMapping (its sessions are cancelled); the next use makes a fresh one
// that loads the settings again. For tests, which change stations between cases.
void ResetDriveMapping();

}  // namespace agent
