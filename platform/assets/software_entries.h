// The software registered on the station: the uninstall entries under
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall.
#pragma once

#include <string>
#include <vector>

#include "platform/assets/ini_writer.h"

namespace assets {

struct SoftwareEntry {
  std::string key;  // the entry's key name
  std::string name, version, publisher;  // DisplayName, DisplayVersion, Publisher; empty when absent
};

// The entries in the registry's order of key names; empty when the key does not exist.
std::vector<SoftwareEntry> RegisteredSoftware();

// One [Software N] section per entry, N counting from 1.
void WriteSoftware(IniWriter& ini, const std::vector<SoftwareEntry>& entries);

}  // namespace assets
