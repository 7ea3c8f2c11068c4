// fleetmgr inventory: the newest inventory a station sent, one record per line.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "peers/fleetmgr/commands.h"
#include "peers/fleetmgr/inventory_store.h"
#include "peers/fleetmgr/listing_text.h"
#include "peers/fleetmgr/manager_station.h"

namespace fleetmgr {

namespace {

// Prints "kind" and the section's values of keys, tab-separated.
void PrintRecord(const char* kind, const InventorySection& section, const std::vector<const char*>& keys) {
  // The kind comes first and a tab precedes each value, so the columns follow the order of keys: a
  // drive line has five, the kind and four values.
  std::string line = kind;
  for (const char* key : keys) line += "\t" + Escaped(section.Get(key));
  std::printf("%s\n", line.c_str());
}

// rfind with position 0 compares at the start only and does not search the rest of the name.
bool StartsWith(const std::string& name, const char* prefix) {
  return name.rfind(prefix, 0) == 0;
}

// Prints the file's own record, then one record for each stored line, with the path repeated so
// that a line can be matched to its file.
void PrintExtended(const InventorySection& section) {
  PrintRecord("extended", section, {"Path", "Size", "Date", "SHA256", "Error"});
  const std::string path = Escaped(section.Get("Path"));
  for (const auto& [key, value] : section.values) {
    if (key.size() > 4 && StartsWith(key, "Line") && key != "Lines")
      std::printf("line\t%s\t%s\t%s\n", path.c_str(), key.substr(4).c_str(), Escaped(value).c_str());
  }
}

void PrintInventory(const InventoryReceipt& receipt, const Inventory& inventory) {
  const InventorySection empty;
  const InventorySection* head = inventory.Find("Inventory");
  // An inventory without this section is still printed; the counts in the summary then fall back
  // to 0.
  if (!head) head = &empty;
  std::printf("inventory\t%s\t%s\t%s\t%s\t%s\t%s\n", Escaped(receipt.station).c_str(),
              Escaped(head->Get("Written")).c_str(), receipt.at.c_str(), Escaped(receipt.partner).c_str(),
              Escaped(receipt.path).c_str(), receipt.sha256.c_str());
  for (const InventorySection& section : inventory.sections) {
    const std::string& name = section.name;
    // System prints whatever keys it holds, in file order, while the kinds below have fixed
    // columns. A section that matches no branch prints nothing.
    if (name == "System") {
      for (const auto& [key, value] : section.values)
        std::printf("system\t%s\t%s\n", Escaped(key).c_str(), Escaped(value).c_str());
    } else if (StartsWith(name, "Drive ")) {
      // The blank at the end of the prefix matters: "Drive C" matches, "Drives" does not.
      PrintRecord("drive", section, {"Root", "Type", "Size", "Free"});
    } else if (StartsWith(name, "Software ")) {
      PrintRecord("software", section, {"Name", "Version", "Publisher", "Key"});
    } else if (StartsWith(name, "File ")) {
      PrintRecord("file", section, {"Path", "Size", "Date", "Version", "SHA256", "Error"});
    } else if (StartsWith(name, "Refused ")) {
      PrintRecord("refused", section, {"Item", "Reason"});
    } else if (StartsWith(name, "Extended ")) {
      PrintExtended(section);
    }
  }
  // The counts are those the inventory states about itself in its head section, not a tally of the
  // records printed above.
  std::printf("%s: %s drives, %s software entries, %s files, %s refused items, %s extended files%s\n",
              Escaped(receipt.station).c_str(), head->Get("Drives", "0").c_str(), head->Get("Software", "0").c_str(),
              head->Get("Files", "0").c_str(), head->Get("Refused", "0").c_str(), head->Get("Extended", "0").c_str(),
              head->Get("Truncated") == "1" ? " (file list truncated)" : "");
}

}  // namespace

// Returns 2 for a wrong command line, 1 when there is no inventory to show or it cannot be read,
// and 0 once it is printed.
int RunInventory(const FleetOptions& o) {
  if (!OnlyKnownOptions(o, {"root", "station"})) return 2;
  const std::string root = o.Text("root"), station = o.Text("station");
  if (station.empty()) {
    std::fprintf(stderr, "fleetmgr inventory: name the station: fleetmgr inventory STATION --root DIR\n");
    return 2;
  }
  std::error_code ec;
  // Tested before the store is opened, because opening creates a missing database and a mistyped
  // root would gain an empty one. The error_code form reports a bad path as false and does not
  // throw.
  if (!root.empty() && !std::filesystem::is_regular_file(std::filesystem::path(root) / "fleetmgr.db", ec)) {
    std::fprintf(stderr, "fleetmgr inventory: %s: no manager has served this root (no fleetmgr.db in it)\n",
                 root.c_str());
    return 1;
  }
  ManagerContext ctx;
  InventoryStore store;
  InventoryReceipt receipt;
  Inventory inventory;
  bool found = false;
  std::string err;
  // The order counts: ManagerPaths fills in ctx.database for Open, and Find needs the open store.
  // The chain stops at the first failure, so err belongs to that step.
  if (!ManagerPaths(root, &ctx, &err) || !store.Open(ctx.database, &err) ||
      !store.Find(station, &receipt, &inventory, &found, &err)) {
    std::fprintf(stderr, "fleetmgr inventory: %s\n", err.c_str());
    return 1;
  }
  // Find succeeds for an unknown station too, so this case has no text in err and needs its own
  // message.
  if (!found) {
    std::fprintf(stderr, "fleetmgr inventory: no inventory of station %s has been received\n", station.c_str());
    return 1;
  }
  PrintInventory(receipt, inventory);
  return 0;
}

}  // namespace fleetmgr
