// What serve does with a file a station put on it: an inventory (a file named WSAGENT.INV) is
// read and kept in the inventory store.
#pragma once

#include <string>

#include "peers/fleetmgr/inventory_store.h"
#include "transport/remote.h"

namespace fleetmgr {

// True when the file is no inventory or was kept; false with *err when an inventory could not be
// read or kept (it is then not stored, and an older one of the station stays).
bool KeepIfInventory(const std::string& filesDir, const transport::ReceivedFile& file, InventoryStore& store,
                     std::string* err);

}  // namespace fleetmgr
