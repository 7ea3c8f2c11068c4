// The two forms of a path at the manager, their preparation before and after the local test, and
// the locked-directory test of local paths.
#pragma once

#include <string>
#include <vector>

namespace agent {

// "\\" server "\\" path, or "::" server "::" path; chosen by the first two characters.
enum class RemotePathForm { Backslash, Colon };
RemotePathForm RemoteFormOf(const std::string& path);
// The two characters that open and close the server part of the form ("\\" or "::").
const char* RemoteMarkerOf(RemotePathForm form);

struct RemotePath {
  RemotePathForm form = RemotePathForm::Backslash;
  std::string server;      // between the two markers
  std::string serverPath;  // after the second marker
};
// False when the path does not begin with its form's marker or the server part has no end marker.
bool SplitRemotePath(const std::string& path, RemotePath* out);
// True when the path begins with "\\" or "::" (the remote form), whether or not it is complete.
bool HasRemoteForm(const std::string& path);

// What the two preparation steps compare with and rewrite to.
struct PathPreparation {
  std::string agentType;       // upper-cased; "BRANCH" in it enables the first step
  std::string branchName;
  std::string stationName;     // the station's network name (the operation's local name)
  std::string scriptServer;    // server part of the running script's remote source
  std::string managerAddress;  // ClientNetworkAddress
  std::string userName;
};
// From the agent's settings, with the operation's local name as the station's network name.
PathPreparation PreparationFromSettings(const std::string& stationName);

// Before the local test: on a BRANCH agent a "\\" path naming the branch server names the station.
std::string PrepareBeforeLocalTest(const std::string& path, const PathPreparation& p);
// After the local test failed: a "\\" path naming the script's server names the manager's address
// (the station's name when the user name is that address).
std::string PrepareAfterLocalTest(const std::string& path, const PathPreparation& p);

// Directories (full DOS paths) that no operation may change; null for none.
using LockedDirectoryList = std::vector<std::string>;
// True when the local path, with a "\" added, begins with one of the directories and a "\" (without
// case). An empty directory locks nothing.
bool IsLockedPath(const std::string& path, const LockedDirectoryList* locked);

}  // namespace agent
