// `station install-program HOSTFILE DOSPATH`: places a built host program in the station under its
// DOS name (for example the agent as C:\DESKWARD\DESKWD32.EXE), so WinExec and the services run it.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/path.h"
#include "platform/tools/station/command.h"

namespace station {

namespace {

int RunInstallProgram(const std::vector<std::string>& args) {
  if (args.size() != 2) return Error(kUsage, "usage: station install-program HOSTFILE DOSPATH");
  if (!LoadStationOrComplain()) return kUsage;
  std::string host;
  if (!win::ToHostPath(args[1], &host)) return Error(kFailed, args[1] + ": not a path of this station");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
  // A copy, not a link: a link would lead out of the station, and a running copy is in use as it
  // would be on Windows.
  if (!ec) std::filesystem::copy_file(args[0], host, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return Error(kFailed, args[0] + " -> " + host + ": " + ec.message());
  ::chmod(host.c_str(), 0755);
  std::printf("install-program: %s is %s\n", args[1].c_str(), host.c_str());
  return kOk;
}

StationCommand g_installProgram({"install-program", "HOSTFILE DOSPATH",
                                 "copies a host program into the station under a DOS path (C:\\DESKWARD\\DESKWD32.EXE)",
                                 RunInstallProgram});

}  // namespace

}  // namespace station
