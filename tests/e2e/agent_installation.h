// The files an installed agent needs to start in a station: the shipped site file, WSAGENT.INI
// beside the program (installation file and machine settings file in one) and wssecure.dat.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_files.h"

namespace e2e {

struct AgentInstallation {
  std::string directory = "C:\\DESKWARD";  // the program's directory
  std::string transport = "XPNBIOS.DLL";
  std::string networkName = "WS17";
  std::string nodeName = "WS17";
  std::string manager = "FLEETMGR";       // the manager's name on the LAN
  std::string extraControl;               // more [Control] lines, CR LF ended
  std::string security = "C:\\PRIVATE\n";  // wssecure.dat; empty: none
  std::string remoteSource;               // the master copy; empty: one with no drive at the manager
};

// DOS path and content of each file.
inline std::vector<std::pair<std::string, std::string>> AgentInstallationFiles(const AgentInstallation& a) {
  const std::string site =
      testsupport::ReadHostFile(std::string(DESKWARD_SOURCE_DIR) + "/resources/site/DWSITE.INI");
  const std::string ini = "[Control]\r\nTransportType=" + a.transport + "\r\nComputerDir=" + a.directory +
                          "\r\nNetworkName=" + a.networkName + "\r\nNodeName=" + a.nodeName +
                          "\r\nRemoteSource=" +
                          (a.remoteSource.empty() ? "\\\\" + a.manager + "\\SCRIPTS\\" + a.networkName + ".INI"
                                                  : a.remoteSource) +
                          "\r\n" +
                          a.extraControl + "[Variables]\r\nLogLevel=1\r\n[" + a.transport +
                          "]\r\nClientNetworkAddress=" + a.manager + "\r\n";
  std::vector<std::pair<std::string, std::string>> files = {{"C:\\WINDOWS\\DWSITE.INI", site},
                                                            {a.directory + "\\WSAGENT.INI", ini}};
  if (!a.security.empty()) files.emplace_back(a.directory + "\\wssecure.dat", a.security);
  return files;
}

}  // namespace e2e
