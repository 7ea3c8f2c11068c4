// InventoryStore: the newest inventory of each station, kept in fleetmgr's SQLite database
// (tables `inventories` and `inventory_values`). Every value goes in as a bound parameter.
#pragma once

#include <string>

#include "peers/fleetmgr/record_database.h"

#include "peers/fleetmgr/inventory_text.h"

namespace fleetmgr {

// Where and when an inventory came in.
struct InventoryReceipt {
  std::string station;   // as the inventory names it
  std::string at;        // UTC, set by Keep
  std::string partner;   // the address that sent it
  std::string path;      // DOS path at the manager
  std::string sha256;    // of the file as received
};

class InventoryStore : private RecordDatabase {
 public:
  InventoryStore() : RecordDatabase("inventory store") {}

  // Opens (creating) the tables in the database file; false with *err.
  bool Open(const std::string& path, std::string* err);

  // Replaces the station's inventory with this one, in one transaction. False with *err.
  bool Keep(const InventoryReceipt& receipt, const Inventory& inventory, std::string* err);

  // The station's inventory (name without case); *found false when none was received.
  bool Find(const std::string& station, InventoryReceipt* receipt, Inventory* inventory, bool* found,
            std::string* err);
};

}  // namespace fleetmgr
