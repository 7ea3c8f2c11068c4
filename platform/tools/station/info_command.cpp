// `station info`: what the station claims to be.
#include <cstdio>

#include "platform/eventlog.h"
#include "platform/station.h"
#include "platform/sysinfo.h"
#include "platform/tools/station/command.h"

namespace station {

namespace {

void Show(const char* name, const std::string& value) { std::printf("%-16s %s\n", name, value.c_str()); }

int RunInfo(const std::vector<std::string>& args) {
  if (!args.empty()) return Error(kUsage, "usage: station info");
  if (!LoadStationOrComplain()) return kUsage;
  const win::StationConfig& st = *win::Station();
  win::OSVERSIONINFO v;
  win::GetVersionEx(&v);
  std::string computer, user, comspec;
  win::GetComputerName(&computer);
  win::GetUserName(&user);
  win::GetEnvironmentVariable("ComSpec", &comspec);
  Show("Root", st.root);
  Show("Family", v.dwPlatformId == win::VER_PLATFORM_WIN32_NT ? "NT" : "95");
  Show("Version", std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + " build " +
                      std::to_string(v.dwBuildNumber & 0xFFFF));
  Show("Computer", computer);
  Show("User", user + " (" + win::AccountSid(user) + ")");
  Show("Windows", win::GetWindowsDirectory());
  Show("System", win::GetSystemDirectory());
  Show("ComSpec", comspec);
  for (const auto& [letter, d] : st.drives) Show((std::string(1, letter) + ":").c_str(), d.hostDir);
  Show("Registry", st.root + "/registry.db");
  Show("Event records", std::to_string(win::ReadEventLog().size()));
  return kOk;
}

StationCommand g_info({"info", "", "shows family, version, names, directories and drives", RunInfo});

}  // namespace

}  // namespace station
