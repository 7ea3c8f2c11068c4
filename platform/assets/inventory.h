// The inventory module's one export, as the agent calls it through LoadLibrary/GetProcAddress
// ("ASSETS32.DLL", "MakeInventoryFile").
#pragma once

extern "C" {
// targetFile: DOS path of the inventory file to write; inventoryItems: the file patterns to list;
// extendedFiles: the extended file list, already translated. 0 when the file was written.
using MakeInventoryFileProc = int (*)(const char* targetFile, const char* inventoryItems, const char* extendedFiles);
}
