// The inventory module's one export, as the agent calls it through LoadLibrary/GetProcAddress
// ("ASSETS32.DLL", "MakeInventoryFile"). What the file holds: docs/inventory.md.
#pragma once

extern "C" {
// targetFile: DOS path of the inventory file to write; inventoryItems: the file patterns to list;
// extendedFiles: the extended file list, already translated. 0 when the file was written.
using MakeInventoryFileProc = int (*)(const char* targetFile, const char* inventoryItems, const char* extendedFiles);
}

// The answers of MakeInventoryFile other than 0. A refused pattern or a file that cannot be read
// is no failure: the inventory records it and is still written.
enum : int {
  kInventoryNoTarget = 1,    // no target path, or one that cannot be resolved in the station
  kInventoryNoStation = 2,   // DESKWARD_STATION names no usable station
  kInventoryWriteFailed = 3, // the file could not be written (its directory missing, disk full, ...)
};
