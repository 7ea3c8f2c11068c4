// The one C export of ASSETS32.DLL.
#include <string>

#include "platform/assets/inventory.h"
#include "platform/assets/inventory_file.h"
#include "platform/path.h"
#include "platform/station.h"

#define ASSETS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// The module keeps its own copy of the platform layer: it follows DESKWARD_STATION as it is now.
bool StationReady() {
  const win::StationConfig* station = win::Station();
  if (station && station->root == win::StationRoot()) return true;
  return win::ReloadStation(nullptr);
}

}  // namespace

ASSETS_EXPORT int MakeInventoryFile(const char* targetFile, const char* inventoryItems, const char* extendedFiles) {
  if (Text(targetFile).empty()) return kInventoryNoTarget;
  if (!StationReady()) return kInventoryNoStation;
  std::string host;
  if (!win::ToHostPath(targetFile, &host)) return kInventoryNoTarget;
  std::string text = assets::InventoryText(Text(inventoryItems), Text(extendedFiles));
  return assets::ReplaceFile(host, text) ? 0 : kInventoryWriteFailed;
}
