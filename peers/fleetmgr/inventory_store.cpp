// The inventories fleetmgr keeps.
#include "peers/fleetmgr/inventory_store.h"

#include "peers/fleetmgr/sqlite_statement.h"

namespace fleetmgr {

namespace {

// One row per station; its sections' values in file order (position) beside it.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS inventories(station TEXT PRIMARY KEY COLLATE NOCASE, at TEXT NOT NULL,"
    " partner TEXT NOT NULL, path TEXT NOT NULL, sha256 TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS inventory_values(station TEXT NOT NULL COLLATE NOCASE, position INTEGER NOT NULL,"
    " section TEXT NOT NULL, key TEXT, value TEXT, PRIMARY KEY(station, position));";

}  // namespace

// Keep and Find work on the connection opened here, so this must succeed before either is called.
bool InventoryStore::Open(const std::string& path, std::string* err) { return OpenDatabase(path, kSchema, err); }

// Replaces all that is held for the station in one transaction: old values out, receipt replaced,
// new values in. If a step before the COMMIT fails, the older inventory stays whole.
bool InventoryStore::Keep(const InventoryReceipt& receipt, const Inventory& inventory, std::string* err) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!Exec("BEGIN IMMEDIATE", err)) return false;
  // The old values must go first: the new ones are numbered from 1 again and would collide on
  // (station, position), and a shorter inventory would keep the tail of the old one.
  Statement drop = Prepare(m_db, "DELETE FROM inventory_values WHERE station = ?");
  Statement head = Prepare(m_db,
                           "INSERT OR REPLACE INTO inventories(station, at, partner, path, sha256)"
                           " VALUES(?, strftime('%Y-%m-%d %H:%M:%f', 'now'), ?, ?, ?)");
  Statement value =
      Prepare(m_db, "INSERT INTO inventory_values(station, position, section, key, value) VALUES(?, ?, ?, ?, ?)");
  // The three statements are prepared before the first one runs; if one is missing, the steps
  // below are skipped down to the ROLLBACK.
  bool ok = drop && head && value;
  if (ok) {
    BindText(drop.get(), 1, receipt.station);
    ok = sqlite3_step(drop.get()) == SQLITE_DONE;
  }
  if (ok) {
    BindText(head.get(), 1, receipt.station);
    BindText(head.get(), 2, receipt.partner);
    BindText(head.get(), 3, receipt.path);
    BindText(head.get(), 4, receipt.sha256);
    ok = sqlite3_step(head.get()) == SQLITE_DONE;
  }
  // A section without values still has its row (key null), so the printed inventory shows it.
  sqlite3_int64 position = 0;
  // position runs on across sections. Two values, then a section without values, then one value
  // take positions 1 and 2, 3, and 4, which is the order Find reads them back in.
  for (const InventorySection& section : inventory.sections) {
    size_t rows = section.values.empty() ? 1 : section.values.size();
    for (size_t i = 0; ok && i < rows; ++i) {
      // A statement that has been stepped must be reset before it can be bound again. Reset keeps
      // the old bindings, so both branches below set key and value anew.
      sqlite3_reset(value.get());
      BindText(value.get(), 1, receipt.station);
      sqlite3_bind_int64(value.get(), 2, ++position);
      BindText(value.get(), 3, section.name);
      if (section.values.empty()) {
        sqlite3_bind_null(value.get(), 4);
        sqlite3_bind_null(value.get(), 5);
      } else {
        BindText(value.get(), 4, section.values[i].first);
        BindText(value.get(), 5, section.values[i].second);
      }
      ok = sqlite3_step(value.get()) == SQLITE_DONE;
    }
  }
  if (!ok) {
    Fail(err);
    Exec("ROLLBACK", nullptr);
    return false;
  }
  return Exec("COMMIT", err);
}

// Matches the station without regard to case and returns the spelling that was stored. An unknown
// station is no error: the result is true with *found false, and *receipt is left alone.
bool InventoryStore::Find(const std::string& station, InventoryReceipt* receipt, Inventory* inventory, bool* found,
                          std::string* err) {
  std::lock_guard<std::mutex> lock(m_lock);
  *found = false;
  // The rows are appended below and compared with the last section, so sections left from an
  // earlier use would mix in.
  inventory->sections.clear();
  // Both reads in one transaction: a newer inventory kept meanwhile is never half mixed in.
  if (!Exec("BEGIN", err)) return false;
  Statement head = Prepare(m_db, "SELECT station, at, partner, path, sha256 FROM inventories WHERE station = ?");
  Statement values = Prepare(m_db,
                             "SELECT section, key, value, key IS NULL FROM inventory_values WHERE station = ?"
                             " ORDER BY position");
  bool ok = head && values;
  if (ok) {
    BindText(head.get(), 1, station);
    int rc = sqlite3_step(head.get());
    ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    *found = rc == SQLITE_ROW;
    if (*found) {
      *receipt = {ColumnText(head.get(), 0), ColumnText(head.get(), 1), ColumnText(head.get(), 2),
                  ColumnText(head.get(), 3), ColumnText(head.get(), 4)};
    }
  }
  if (ok && *found) {
    BindText(values.get(), 1, station);
    int rc;
    while ((rc = sqlite3_step(values.get())) == SQLITE_ROW) {
      std::string section = ColumnText(values.get(), 0);
      // A new section starts where the name differs from the row before: rows named System,
      // System, Drive C give two sections. This relies on ORDER BY position.
      if (inventory->sections.empty() || inventory->sections.back().name != section)
        inventory->sections.push_back({section, {}});
      // The fourth column is 1 for the row that stands for a section without values; the section
      // is then created but gets no entry.
      if (sqlite3_column_int(values.get(), 3) == 0)
        inventory->sections.back().values.emplace_back(ColumnText(values.get(), 1), ColumnText(values.get(), 2));
    }
    ok = rc == SQLITE_DONE;
  }
  if (!ok) Fail(err);
  // Ends the transaction after a failure as well; it only read, so there is nothing to undo. Fail
  // comes first, since this statement would replace the connection's error.
  Exec("COMMIT", nullptr);
  return ok;
}

}  // namespace fleetmgr
