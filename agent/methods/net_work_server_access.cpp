// CNetWorkServerAccess: the servers the drive mapping has reached and its sessions with them.
#include <cctype>

#include "agent/methods/drive_mapping.h"
#include "agent/methods/variable_names.h"
#include "platform/wnet.h"

namespace agent {

namespace {

// The first component of a UNC path after its two or three backslashes; empty for other paths.
std::string ServerOfPath(const std::string& path) {
  // Drive paths and relative paths have no server, which EnsureConnection takes as nothing to
  // connect.
  if (path.compare(0, 2, "\\\\") != 0) return std::string();
  // Both \\SRV\share and \\\SRV\share give SRV; without a further backslash the rest of the path
  // is the server.
  size_t begin = path.size() > 2 && path[2] == '\\' ? 3 : 2;
  size_t end = path.find('\\', begin);
  return path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

bool CanEnumerate(const std::string& server) {
  win::NETRESOURCE container;
  container.lpRemoteName = "\\\\" + server;
  win::WNetEnumHandle handle;
  if (win::WNetOpenEnum(win::RESOURCE_GLOBALNET, win::RESOURCETYPE_ANY, 0, &container, &handle) != win::ERROR_SUCCESS)
    return false;
  std::vector<win::NETRESOURCE> resources;
  // All bits set asks WNet for as many entries as possible. The entries themselves are not used,
  // only whether listing works.
  win::DWORD count = 0xFFFFFFFFu;
  win::DWORD rc = win::WNetEnumResource(&handle, &count, &resources);
  win::WNetCloseEnum(&handle);
  // A server with nothing to list still answered, so it counts as reachable.
  return rc == win::ERROR_SUCCESS || rc == win::ERROR_NO_MORE_ITEMS;
}

// The session's name: the path upper-cased, its colon removed, cut before a wildcard and then
// back to \\SERVER.
std::string SessionName(const std::string& path) {
  std::string name = UpperCased(path);
  // For example, \\srv:\share\*.txt loses its colon and wildcard part and ends as \\SRV.
  if (size_t colon = name.find(':'); colon != std::string::npos) name.erase(colon, 1);
  name = name.substr(0, name.find_first_of("?*"));
  std::string server = ServerOfPath(name);
  return "\\\\" + server;
}

}  // namespace

CNetWorkServerAccess::~CNetWorkServerAccess() { CancelAgentConnections(); }

bool CNetWorkServerAccess::EnsureConnection(const std::string& path, const NetworkCredentials& credentials) {
  std::string server = UpperCased(ServerOfPath(path));
  if (server.empty()) return true;
  auto known = m_servers.find(server);
  // A server already marked reachable skips the network query; any other is probed by listing its
  // resources.
  if ((known != m_servers.end() && known->second == kServerReachable) || CanEnumerate(server)) {
    m_servers[server] = kServerReachable;
    return true;
  }
  win::NETRESOURCE resource;
  resource.lpRemoteName = SessionName(path);
  // Absent credentials go over as null, which is not the same as an empty string: WNet then uses
  // its defaults.
  win::DWORD rc = win::WNetAddConnection2A(resource, credentials.password ? credentials.password->c_str() : nullptr,
                                           credentials.user ? credentials.user->c_str() : nullptr, 0);
  // The mark makes CancelAgentConnections end this session later. ERROR_ALREADY_ASSIGNED also
  // counts as success but does not set it.
  if (rc == win::ERROR_SUCCESS) m_servers[server] = kServerConnectedByAgent;
  if (rc == win::ERROR_SUCCESS || rc == win::ERROR_ALREADY_ASSIGNED) return true;
  // Success does not clear these fields, so they describe this call only after it answers false.
  m_lastError = rc;
  m_lastErrorKind = ServerErrorKind::Connect;
  return false;
}

void CNetWorkServerAccess::CancelAgentConnections() {
  for (auto it = m_servers.begin(); it != m_servers.end();) {
    if (it->second != kServerConnectedByAgent) {
      ++it;
      continue;
    }
    win::WNetCancelConnection2A("\\\\" + it->first, 0, true);
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
    // increments only for entries it keeps.
    it = m_servers.erase(it);
  }
}

int CNetWorkServerAccess::Flags(const std::string& server) const {
  // Keys are upper-case names without backslashes, so the name must come without them; an unknown
  // server gives 0.
  auto it = m_servers.find(UpperCased(server));
  return it == m_servers.end() ? 0 : it->second;
}

}  // namespace agent
