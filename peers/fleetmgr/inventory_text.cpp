// Reading an inventory file with the platform's own profile-text walker.
#include "peers/fleetmgr/inventory_text.h"

#include "platform/posix/ini_text.h"

namespace fleetmgr {

// Turns inventory text into sections of name and value pairs in file order, and looks them up
// again without regard to case. ParseInventory fills the sections first and then judges them
// through the same lookups its callers have. Lookups scan from the front, so the first of two
// equal names wins.
std::string InventorySection::Get(const std::string& key, const std::string& fallback) const {
  for (const auto& [k, value] : values)
    if (win::ini::SameName(k, key)) return value;
  return fallback;
}

const InventorySection* Inventory::Find(const std::string& name) const {
  for (const InventorySection& s : sections)
    if (win::ini::SameName(s.name, name)) return &s;
  return nullptr;
}

std::string Inventory::Station() const {
  const InventorySection* head = Find("Inventory");
  return head ? head->Get("ComputerName") : std::string();
}

bool ParseInventory(const std::string& text, Inventory* out, std::string* err) {
  out->sections.clear();
  win::ini::IniText ini(text);
  for (size_t offset = 0; offset < text.size();) {
    win::ini::Line line = ini.LineAt(offset);
    // The offset must grow on each pass; a line whose next does not lie beyond it ends the walk
    // instead of repeating forever.
    offset = line.next > offset ? line.next : text.size();
    if (line.kind == win::ini::LineKind::Section) {
      out->sections.push_back({std::string(line.name), {}});
    } else if (line.kind == win::ini::LineKind::Entry && line.hasEquals && !out->sections.empty()) {
      out->sections.back().values.emplace_back(std::string(line.name), std::string(line.value));
    }
  }
  // Checked after the whole text is read, so a refused inventory still leaves its sections in out.
  const InventorySection* head = out->Find("Inventory");
  if (!head || head->Get("Format") != "1") {
    *err = "not an inventory of format 1 (no [Inventory] Format=1)";
    return false;
  }
  if (out->Station().empty()) {
    *err = "the inventory names no station ([Inventory] ComputerName is empty)";
    return false;
  }
  return true;
}

}  // namespace fleetmgr
