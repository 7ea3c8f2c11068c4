// WNet connections over the station's shares, resource enumeration and volume information.
#include "platform/wnet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

#include "platform/faults.h"
#include "platform/path.h"
#include "platform/posix/net_connections.h"
#include "platform/posix/posix.h"
#include "platform/registry.h"
#include "platform/station.h"
#include "platform/sysinfo.h"

namespace win {

namespace {

using detail::NetConnection;
using detail::WithoutTrailingBackslashes;

// Imitates the Windows network calls on top of two sources: the StationConfig, which lists drives
// and shares, and the list of connections that UpdateNetConnections changes and ReadNetConnections
// returns. Adding a connection classifies the remote name, checks the credentials and then enters
// it in the list, from which the query, cancel and enumeration calls work. An enumeration is
// opened first, read in portions and closed. The volume call turns a root into a host directory
// and derives label and serial number from the configuration. Result hands a code back and leaves
// it as the last error too, so callers may read either.
DWORD Result(DWORD code) {
  SetLastError(code);
  return code;
}

// "Z:" or "z" to 'Z'; 0 for anything else.
char LetterOf(const std::string& localName) {
  bool form = (localName.size() == 1 || (localName.size() == 2 && localName[1] == ':')) &&
              std::isalpha(static_cast<unsigned char>(localName[0]));
  return form ? static_cast<char>(std::toupper(static_cast<unsigned char>(localName[0]))) : 0;
}

bool IsRemoteName(const std::string& remote) {
  if (remote.size() < 3 || remote[0] != '\\' || remote[1] != '\\') return false;
  return std::none_of(remote.begin(), remote.end(), [](unsigned char c) { return c < 32; });
}

// The server of a two-backslash UNC name; empty for a StreetTalk name (three backslashes).
std::string ServerOf(const std::string& unc) {
  if (unc.size() < 3 || unc[2] == '\\') return std::string();
  // For "\\srv\data" the search from index 2 finds the backslash at 5, so three characters, "srv",
  // are taken; without a further backslash the rest is the server.
  size_t end = unc.find('\\', 2);
  return unc.substr(2, end == std::string::npos ? std::string::npos : end - 2);
}

std::vector<const StationShare*> SharesOfServer(const StationConfig& st, const std::string& server) {
  std::vector<const StationShare*> out;
  // ServerOf gives an empty string for StreetTalk shares too, so an empty server would match all
  // of those.
  if (server.empty()) return out;
  for (const StationShare& share : st.shares) {
    if (EqualNoCase(ServerOf(share.unc), server)) out.push_back(&share);
  }
  return out;
}

std::string CurrentAccount() {
  std::string account;
  GetUserName(&account);
  return account;
}

// Whether a share accepts these credentials: a share without a user takes anyone; else the
// user (the thread's account when none is given) must be its user, and the password its
// password, or none for the account's own logon.
DWORD CheckCredentials(const StationShare& share, const char* password, const char* userName) {
  if (share.user.empty()) return ERROR_SUCCESS;
  std::string account = CurrentAccount();
  std::string user = userName ? std::string(userName) : account;
  if (!EqualNoCase(user, share.user)) return ERROR_LOGON_FAILURE;
  // A given password is compared exactly, while names ignore case. Without a password only the
  // account's own user passes: for a share of user "ops", a caller logged on as "guest" who names
  // "ops" gets ERROR_INVALID_PASSWORD, and one who names nobody has already got
  // ERROR_LOGON_FAILURE.
  if (password) return share.password == password ? ERROR_SUCCESS : ERROR_INVALID_PASSWORD;
  return EqualNoCase(user, account) ? ERROR_SUCCESS : ERROR_INVALID_PASSWORD;
}

// A session with a server: the credentials must suit one of its shares that asks for any.
DWORD CheckServerCredentials(const std::vector<const StationShare*>& shares, const char* password,
                             const char* userName) {
  DWORD first = ERROR_SUCCESS;
  bool asked = false;
  for (const StationShare* share : shares) {
    if (share->user.empty()) continue;
    asked = true;
    DWORD rc = CheckCredentials(*share, password, userName);
    if (rc == ERROR_SUCCESS) return rc;
    if (first == ERROR_SUCCESS) first = rc;
  }
  return asked ? first : ERROR_SUCCESS;
}

// What a remote name is on this station.
struct Target {
  const StationShare* share = nullptr;           // the share, for a share name
  std::vector<const StationShare*> serverShares;  // the server's shares, for a server name
};

DWORD Classify(const StationConfig& st, const std::string& remote, Target* target) {
  if (const StationShare* share = detail::FindShare(st, remote)) {
    target->share = share;
    return ERROR_SUCCESS;
  }
  std::string server = ServerOf(remote);
  target->serverShares = SharesOfServer(st, server);
  if (target->serverShares.empty()) return ERROR_BAD_NETPATH;
  // A known server: the name is the server itself, or names a share it does not have.
  return remote.size() == server.size() + 2 ? ERROR_SUCCESS : ERROR_BAD_NET_NAME;
}

bool DriveInUse(const StationConfig& st, const std::vector<NetConnection>& connections, char letter) {
  if (st.drives.count(letter)) return true;
  return std::any_of(connections.begin(), connections.end(), [&](const NetConnection& c) { return c.letter == letter; });
}

bool SameRemote(const std::string& a, const std::string& b) {
  return EqualNoCase(WithoutTrailingBackslashes(a), WithoutTrailingBackslashes(b));
}

DWORD AddConnection(const StationConfig& st, char letter, const std::string& remote, const char* password,
                    const char* userName) {
  Target target;
  DWORD rc = Classify(st, remote, &target);
  if (rc != ERROR_SUCCESS) return rc;
  // A drive letter takes a share only; a session without a device may take the server.
  if (letter && !target.share) return ERROR_BAD_NET_NAME;
  rc = target.share ? CheckCredentials(*target.share, password, userName)
                    : CheckServerCredentials(target.serverShares, password, userName);
  if (rc != ERROR_SUCCESS) return rc;
  std::string user = userName ? std::string(userName) : CurrentAccount();
  // Runs the duplicate tests on the same list that receives the new entry; a refusal leaves that
  // list as it was.
  return detail::UpdateNetConnections([&](std::vector<NetConnection>& connections) -> DWORD {
    if (letter && DriveInUse(st, connections, letter)) return ERROR_ALREADY_ASSIGNED;
    // A session without a letter may exist once for each remote name, but the same share can also
    // hold one or more letters.
    if (!letter && std::any_of(connections.begin(), connections.end(), [&](const NetConnection& c) {
          return c.letter == 0 && SameRemote(c.remote, remote);
        })) {
      return ERROR_ALREADY_ASSIGNED;
    }
    connections.push_back({letter, remote, user});
    return ERROR_SUCCESS;
  });
}

NETRESOURCE ResourceOf(DWORD scope, DWORD displayType, DWORD usage, const std::string& local,
                       const std::string& remote) {
  NETRESOURCE r;
  r.dwScope = scope;
  r.dwType = RESOURCETYPE_DISK;
  r.dwDisplayType = displayType;
  r.dwUsage = usage;
  r.lpLocalName = local;
  r.lpRemoteName = remote;
  r.lpProvider = kStationNetworkProvider;
  return r;
}

std::vector<NETRESOURCE> ConnectedResources() {
  std::vector<NETRESOURCE> out;
  for (const NetConnection& c : detail::ReadNetConnections()) {
    if (!c.letter) continue;
    out.push_back(ResourceOf(RESOURCE_CONNECTED, RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE,
                             std::string(1, c.letter) + ":", c.remote));
  }
  return out;
}

std::vector<NETRESOURCE> ServerResources(const StationConfig& st) {
  std::map<std::string, std::string> servers;  // upper case -> as first written
  for (const StationShare& share : st.shares) {
    std::string server = ServerOf(share.unc);
    // emplace leaves an existing key alone, so "SRV" and "srv" give one server in its first
    // spelling, and the map lists servers in order of the folded name.
    if (!server.empty()) servers.emplace(FoldRegistryName(server), server);
  }
  std::vector<NETRESOURCE> out;
  for (const auto& [folded, server] : servers) {
    out.push_back(ResourceOf(RESOURCE_GLOBALNET, RESOURCEDISPLAYTYPE_SERVER, RESOURCEUSAGE_CONTAINER, "",
                             "\\\\" + server));
  }
  return out;
}

// A server whose shares ask for credentials shows them to their user, or once the station holds
// a connection to it.
bool MayEnumerate(const std::string& server, const std::vector<const StationShare*>& shares) {
  std::string account = CurrentAccount();
  bool asked = false;
  for (const StationShare* share : shares) {
    if (share->user.empty()) continue;
    asked = true;
    if (EqualNoCase(share->user, account)) return true;
  }
  if (!asked) return true;
  // The last chance: a connection to any share of this server, with or without a letter and under
  // whatever user, opens the list.
  auto connections = detail::ReadNetConnections();
  return std::any_of(connections.begin(), connections.end(),
                     [&](const NetConnection& c) { return EqualNoCase(ServerOf(c.remote), server); });
}

DWORD ShareResources(const StationConfig& st, const std::string& container, std::vector<NETRESOURCE>* out) {
  std::string remote = WithoutTrailingBackslashes(container);
  std::string server = ServerOf(remote);
  std::vector<const StationShare*> shares = SharesOfServer(st, server);
  // Only a bare server can be opened: "\\srv\data" has 10 characters instead of 3 + 2 and is
  // refused although its server is known.
  if (shares.empty() || remote.size() != server.size() + 2) return ERROR_BAD_NETPATH;
  if (!MayEnumerate(server, shares)) return ERROR_ACCESS_DENIED;
  for (const StationShare* share : shares) {
    out->push_back(
        ResourceOf(RESOURCE_GLOBALNET, RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE, "", share->unc));
  }
  return ERROR_SUCCESS;
}

// The host directory and volume label of a root, for GetVolumeInformationA.
struct VolumeRoot {
  std::string hostDir;
  std::string label;
  bool remote = false;
};

DWORD FindVolumeRoot(const StationConfig& st, const std::string& root, VolumeRoot* out) {
  // The final backslash is required: "C:\" passes, while "C:" matches neither form and ends as
  // ERROR_INVALID_NAME.
  if (root.size() == 3 && root[1] == ':' && root[2] == '\\' && LetterOf(root.substr(0, 2))) {
    char letter = LetterOf(root.substr(0, 2));
    auto drive = st.drives.find(letter);
    // The station's own drive goes before a connection with the same letter.
    if (drive != st.drives.end()) {
      *out = {drive->second.hostDir, drive->second.label, drive->second.type == DriveType::Remote};
      return ERROR_SUCCESS;
    }
    auto share = detail::ConnectedDriveShare(st, letter);
    if (!share) return ERROR_PATH_NOT_FOUND;
    *out = {share->hostDir, "", true};
  } else if (IsRemoteName(root) && root.back() == '\\') {
    const StationShare* share = detail::FindShare(st, root);
    if (!share) return ERROR_BAD_NETPATH;
    *out = {share->hostDir, "", true};
  } else {
    return ERROR_INVALID_NAME;
  }
  return ERROR_SUCCESS;
}

std::string ShareLabel(const StationConfig& st, const std::string& root) {
  std::string unc;
  if (root[0] == '\\') {
    unc = root;
  } else {
    for (const NetConnection& c : detail::ReadNetConnections()) {
      if (c.letter == LetterOf(root.substr(0, 2))) unc = c.remote;
    }
  }
  const StationShare* share = detail::FindShare(st, unc);
  std::string name = share ? WithoutTrailingBackslashes(share->unc) : std::string();
  // For "\\srv\data" the last backslash is at 5, so "data" is taken and folded. With no share the
  // name is empty, find_last_of returns npos, and npos + 1 wraps to 0, which gives an empty label.
  return FoldRegistryName(name.substr(name.find_last_of('\\') + 1));
}

DWORD VolumeSerial(const StationConfig& st, const std::string& root) {
  // FNV-1a of the computer and the root: stable across runs and processes of the station.
  std::uint32_t h = 2166136261u;
  // Folding makes "c:\" and "C:\" give one number, but a share reached by letter and by remote
  // name is hashed as two different texts.
  for (unsigned char c : FoldRegistryName(st.computerName + "|" + root)) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

DWORD WNetAddConnection2A(const NETRESOURCE& resource, const char* password, const char* userName, DWORD flags) {
  (void)flags;  // every connection stays in the station until cancelled; see docs/network.md
  // Classify compares lengths and needs the name without trailing backslashes; it is also stored
  // in this form.
  std::string remote = WithoutTrailingBackslashes(resource.lpRemoteName);
  // A fault that fires ends the call before the station is read or changed, and its code is taken
  // from the last error.
  if (faults::Fires("WNetAddConnection2", remote)) return GetLastError();
  const StationConfig* st = Station();
  if (!st) return Result(ERROR_NOT_READY);
  char letter = 0;
  // An empty local name asks for a session without a device; a name that is no drive letter, such
  // as "LPT1", is an error and not a session.
  if (!resource.lpLocalName.empty() && !(letter = LetterOf(resource.lpLocalName))) return Result(ERROR_BAD_DEVICE);
  if (!IsRemoteName(remote)) return Result(ERROR_BAD_NET_NAME);
  return Result(AddConnection(*st, letter, remote, password, userName));
}

DWORD WNetGetConnectionA(const std::string& localName, std::string* remoteName, DWORD* length) {
  if (faults::Fires("WNetGetConnection", localName)) return GetLastError();
  char letter = LetterOf(localName);
  if (!letter) return Result(ERROR_BAD_DEVICE);
  for (const NetConnection& c : detail::ReadNetConnections()) {
    if (c.letter != letter) continue;
    // One more for the terminating zero: a remote name of 10 characters needs 11. A shorter length
    // gets that number back with ERROR_MORE_DATA, while a null length means no limit.
    DWORD needed = static_cast<DWORD>(c.remote.size() + 1);
    if (length && *length < needed) {
      *length = needed;
      return Result(ERROR_MORE_DATA);
    }
    *remoteName = c.remote;
    return Result(ERROR_SUCCESS);
  }
  return Result(ERROR_NOT_CONNECTED);
}

DWORD WNetCancelConnection2A(const std::string& name, DWORD flags, bool force) {
  (void)flags;
  if (faults::Fires("WNetCancelConnection2", name)) return GetLastError();
  char letter = LetterOf(name);
  std::string cwd = CurrentDirectoryDos();
  return Result(detail::UpdateNetConnections([&](std::vector<NetConnection>& connections) -> DWORD {
    // A name that is no drive letter is taken as a remote name and matches sessions without a
    // device only, so "\\srv\data" does not cancel a Z: connected to it.
    auto it = std::find_if(connections.begin(), connections.end(), [&](const NetConnection& c) {
      return letter ? c.letter == letter : c.letter == 0 && SameRemote(c.remote, name);
    });
    if (it == connections.end()) return ERROR_NOT_CONNECTED;
    // Unless forced, a drive stays connected while the current directory is on it. cwd[0] is
    // raised to upper case because letter already is.
    if (letter && !force && cwd.size() >= 2 && cwd[1] == ':' && std::toupper(static_cast<unsigned char>(cwd[0])) == letter)
      return ERROR_DEVICE_IN_USE;
    connections.erase(it);
    return ERROR_SUCCESS;
  }));
}

DWORD WNetOpenEnum(DWORD scope, DWORD type, DWORD usage, const NETRESOURCE* container, WNetEnumHandle* handle) {
  (void)usage;
  std::string remote = container ? container->lpRemoteName : std::string();
  if (faults::Fires("WNetOpenEnum", remote)) return GetLastError();
  const StationConfig* st = Station();
  if (!st) return Result(ERROR_NOT_READY);
  std::vector<NETRESOURCE> entries;
  if (scope == RESOURCE_CONNECTED) {
    entries = ConnectedResources();
  } else if (scope == RESOURCE_GLOBALNET && remote.empty()) {
    entries = ServerResources(*st);
  } else if (scope == RESOURCE_GLOBALNET) {
    DWORD rc = ShareResources(*st, remote, &entries);
    // *handle has not been written yet, so a failed open leaves the caller's handle as it was.
    if (rc != ERROR_SUCCESS) return Result(rc);
  } else {
    return Result(ERROR_INVALID_PARAMETER);
  }
  // The station has disks only: a printer enumeration is empty.
  if (type == RESOURCETYPE_PRINT) entries.clear();
  *handle = WNetEnumHandle();
  // The entries were gathered during this call; connections added or cancelled later do not show
  // in this enumeration.
  handle->m_entries = std::move(entries);
  handle->m_open = true;
  return Result(ERROR_SUCCESS);
}

DWORD WNetEnumResource(WNetEnumHandle* handle, DWORD* count, std::vector<NETRESOURCE>* out) {
  if (!handle || !handle->m_open) return Result(ERROR_INVALID_HANDLE);
  size_t left = handle->m_entries.size() - handle->m_next;
  if (left == 0) {
    *count = 0;
    return Result(ERROR_NO_MORE_ITEMS);
  }
  size_t take = std::min<size_t>(left, *count);
  // m_next keeps the place between calls, and out is appended to, not cleared. With 5 entries left
  // and a count of 3 each time, the calls give 3, then 2, then ERROR_NO_MORE_ITEMS.
  for (size_t i = 0; i < take; ++i) out->push_back(handle->m_entries[handle->m_next++]);
  *count = static_cast<DWORD>(take);
  return Result(ERROR_SUCCESS);
}

DWORD WNetCloseEnum(WNetEnumHandle* handle) {
  if (!handle || !handle->m_open) return Result(ERROR_INVALID_HANDLE);
  *handle = WNetEnumHandle();
  return Result(ERROR_SUCCESS);
}

bool GetVolumeInformationA(const std::string& root, std::string* volumeName, DWORD* serialNumber,
                           DWORD* maxComponentLength, DWORD* fileSystemFlags, std::string* fileSystemName) {
  if (faults::Fires("GetVolumeInformation", root)) return false;
  const StationConfig* st = Station();
  if (!st) return detail::Fail(ERROR_NOT_READY);
  VolumeRoot volume;
  if (DWORD rc = FindVolumeRoot(*st, root, &volume); rc != ERROR_SUCCESS) return detail::Fail(rc);
  struct stat info;
  // A root known to the station still fails when its host directory is missing; the code then
  // tells a remote volume from a local drive.
  if (::stat(volume.hostDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return detail::Fail(volume.remote ? ERROR_BAD_NETPATH : ERROR_NOT_READY);
  // Only a remote volume falls back to its share's name; a local drive without a label reports an
  // empty one.
  if (volumeName) *volumeName = volume.label.empty() && volume.remote ? ShareLabel(*st, root) : volume.label;
  if (serialNumber) *serialNumber = VolumeSerial(*st, root);
  if (maxComponentLength) *maxComponentLength = 255;
  // Case is kept on both families; NT keeps Unicode names too.
  if (fileSystemFlags) *fileSystemFlags = st->family == Family::NT ? 0x6u : 0x2u;
  if (fileSystemName) *fileSystemName = st->family == Family::NT ? "NTFS" : "FAT";
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace win
