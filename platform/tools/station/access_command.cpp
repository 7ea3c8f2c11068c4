// `station access`: directories that only named accounts or groups may change.
#include <cstdio>

#include "platform/error.h"
#include "platform/security.h"
#include "platform/tools/station/command.h"

namespace station {

namespace {

constexpr const char* kUsageText =
    "usage: station access protect DOSDIR NAME[,NAME...] | station access unprotect DOSDIR | station access list";

int RunAccess(const std::vector<std::string>& args) {
  if (args.empty()) return Error(kUsage, kUsageText);
  if (!LoadStationOrComplain()) return kUsage;
  if (args[0] == "list" && args.size() == 1) {
    const std::vector<win::ProtectedDirectory> dirs = win::ListProtectedDirectories();
    if (dirs.empty()) std::printf("no protected directories\n");
    for (const win::ProtectedDirectory& d : dirs) {
      std::string names;
      for (const std::string& n : d.allowed) names += (names.empty() ? "" : ",") + n;
      std::printf("%s\t%s\n", d.dosPath.c_str(), names.c_str());
    }
    return kOk;
  }
  if (args[0] == "protect" && args.size() == 3 && !SplitCommaList(args[2]).empty()) {
    if (win::ProtectDirectory(args[1], SplitCommaList(args[2]))) return kOk;
  } else if (args[0] == "unprotect" && args.size() == 2) {
    if (win::UnprotectDirectory(args[1])) return kOk;
  } else {
    return Error(kUsage, kUsageText);
  }
  return Error(kFailed, args[1] + ": " + win::DescribeError(win::GetLastError()));
}

StationCommand g_access({"access", "protect DOSDIR NAMES | unprotect DOSDIR | list",
                         "directories that only the named accounts or groups may change", RunAccess});

}  // namespace

}  // namespace station
