// A station's inventory (WSAGENT.INV, written by ASSETS32.DLL; layout in docs/inventory.md) as
// fleetmgr reads it: its sections and values in file order.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace fleetmgr {

struct InventorySection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;

  // The value of key (no case), or fallback.
  std::string Get(const std::string& key, const std::string& fallback = "") const;
};

struct Inventory {
  std::vector<InventorySection> sections;

  // The section called name (no case), or null.
  const InventorySection* Find(const std::string& name) const;
  // [Inventory] ComputerName: the station the inventory describes.
  std::string Station() const;
};

// Most bytes fleetmgr reads of one inventory; a bigger file is refused, not cut.
constexpr size_t kMaxInventoryBytes = 32u << 20;

// Parses the text of an inventory; false with *err when it is none (no [Inventory] section of
// format 1, or no computer name).
bool ParseInventory(const std::string& text, Inventory* out, std::string* err);

}  // namespace fleetmgr
