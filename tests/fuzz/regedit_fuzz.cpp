// Fuzzes REGEDIT4 import: any bytes are refused or imported, and what was imported exports and
// imports back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/regedit.h"
#include "platform/registry.h"
#include "tests/support/station_test.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// One station for the whole run, of the 95 family so that RegDeleteKey empties a root at once.
void MakeStation() {
  static bool made = false;
  if (made) return;
  std::string root = testsupport::MakeTempDir("regedit-fuzz");
  win::StationConfig cfg;
  cfg.root = root;
  cfg.family = win::Family::Win95;
  cfg.drives['C'] = win::StationDrive{'C', win::DriveType::Fixed, root + "/drives/C", ""};
  std::string err;
  Check(win::InitStation(root, cfg, &err));
  made = true;
}

void EmptyRoot(win::HKEY root) {
  std::string name;
  while (win::RegEnumKeyEx(root, 0, &name) == win::ERROR_SUCCESS) Check(win::RegDeleteKey(root, name) == 0);
}

// The two stored roots, each as its own REGEDIT4 text.
std::pair<std::string, std::string> ExportAll() {
  std::string machine, users, err;
  Check(win::RegExportText("HKEY_LOCAL_MACHINE", &machine, &err));
  Check(win::RegExportText("HKEY_USERS", &users, &err));
  return {machine, users};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MakeStation();
  EmptyRoot(win::HKEY_LOCAL_MACHINE);
  EmptyRoot(win::HKEY_USERS);
  std::string err;
  if (!win::RegImportText(std::string(reinterpret_cast<const char*>(data), size), &err)) {
    Check(err.rfind("line ", 0) == 0);
    return 0;
  }
  const auto first = ExportAll();
  EmptyRoot(win::HKEY_LOCAL_MACHINE);
  EmptyRoot(win::HKEY_USERS);
  Check(win::RegImportText(first.first, &err) && win::RegImportText(first.second, &err));
  Check(ExportAll() == first);
  return 0;
}
