// The whole inventory of the station as the text of an INI file (layout: docs/inventory.md).
#pragma once

#include <string>

namespace assets {

// items: `InventoryItems`; extendedFiles: the translated `ExtendedInventoryFiles`.
std::string InventoryText(const std::string& items, const std::string& extendedFiles);

// Writes text as the host file target: a file beside it, renamed over it once complete, so a
// reader (or the agent sending it to the manager) never sees half an inventory. False on failure.
bool ReplaceFile(const std::string& hostTarget, const std::string& text);

}  // namespace assets
