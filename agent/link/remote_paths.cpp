// Path forms, preparation and the locked-directory test.
#include "agent/link/remote_paths.h"

#include "agent/link/manager_method.h"
#include "agent/state/agent_settings.h"
#include "platform/path.h"

namespace agent {

namespace {

// Recognises and rewrites paths that name a server between doubled markers, "\\server\\rest" or
// "::server::rest", and tests paths against locked directories. PreparationFromSettings collects
// the names to swap; PrepareBeforeLocalTest and PrepareAfterLocalTest apply them around the
// caller's local test, both through RenameServer. RemoteFormOf picks the marker on which splitting
// and testing depend.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && win::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::string WithFinalBackslash(std::string path) {
  // The closing separator makes the prefix test stop at a directory boundary: a locked "C:\SYS"
  // covers itself and "C:\SYS\A", but not "C:\SYSTEM".
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

// Puts another server into a complete "\\" path; other paths come back as they are.
std::string RenameServer(const std::string& path, const std::string& from, const std::string& to) {
  RemotePath parts;
  // An empty name is refused because it would match a path whose server part is empty.
  if (from.empty() || RemoteFormOf(path) != RemotePathForm::Backslash || !SplitRemotePath(path, &parts) ||
      !win::EqualNoCase(parts.server, from))
    return path;
  return std::string("\\\\") + to + "\\\\" + parts.serverPath;
}

}  // namespace

RemotePathForm RemoteFormOf(const std::string& path) {
  // Backslash is also the answer for plain paths such as "C:\A", so HasRemoteForm must still
  // compare the marker.
  return path.compare(0, 2, "::") == 0 ? RemotePathForm::Colon : RemotePathForm::Backslash;
}

const char* RemoteMarkerOf(RemotePathForm form) { return form == RemotePathForm::Colon ? "::" : "\\\\"; }

bool HasRemoteForm(const std::string& path) {
  return path.compare(0, 2, RemoteMarkerOf(RemoteFormOf(path))) == 0;
}

bool SplitRemotePath(const std::string& path, RemotePath* out) {
  const RemotePathForm form = RemoteFormOf(path);
  const std::string marker = RemoteMarkerOf(form);
  if (path.compare(0, 2, marker) != 0) return false;
  // "::SRV::C:\A" has its second marker at 5, giving server "SRV" and server path "C:\A". *out is
  // written only after both markers are found.
  const size_t end = path.find(marker, 2);
  if (end == std::string::npos) return false;
  out->form = form;
  out->server = path.substr(2, end - 2);
  out->serverPath = path.substr(end + 2);
  return true;
}

PathPreparation PreparationFromSettings(const std::string& stationName) {
  const AgentSettings& s = Settings();
  PathPreparation p;
  p.agentType = s.agentType;
  p.branchName = s.branchName;
  p.stationName = stationName;
  p.scriptServer = ServerPartOf(s.remoteSource);
  p.managerAddress = s.managerAddress;
  p.userName = s.userName;
  return p;
}

std::string PrepareBeforeLocalTest(const std::string& path, const PathPreparation& p) {
  if (p.agentType.find("BRANCH") == std::string::npos) return path;
  return RenameServer(path, p.branchName, p.stationName);
}

std::string PrepareAfterLocalTest(const std::string& path, const PathPreparation& p) {
  // When the user name equals the manager's address, the script server is replaced by the
  // station's own name.
  const bool userIsManager = !p.userName.empty() && win::EqualNoCase(p.userName, p.managerAddress);
  return RenameServer(path, p.scriptServer, userIsManager ? p.stationName : p.managerAddress);
}

bool IsLockedPath(const std::string& path, const LockedDirectoryList* locked) {
  if (!locked) return false;
  // The full form, so that "." and ".." do not lead past the test.
  std::string full;
  // A path that cannot be folded is compared as it stands, not let through.
  const std::string candidate = WithFinalBackslash(win::FoldDosPath(path, &full) ? full : path);
  for (const std::string& directory : *locked) {
    if (directory.empty()) continue;
    std::string fullDirectory;
    if (!win::FoldDosPath(directory, &fullDirectory)) fullDirectory = directory;
    if (StartsWithNoCase(candidate, WithFinalBackslash(fullDirectory))) return true;
  }
  return false;
}

}  // namespace agent
