// The uninstall entries of the station's registry.
#include "platform/assets/software_entries.h"

#include "platform/registry.h"

namespace assets {

namespace {

constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A text value, or empty when absent or of another type.
std::string TextValue(win::HKEY key, const char* name) {
  std::string value;
  return win::RegQueryString(key, name, &value) == win::ERROR_SUCCESS ? value : std::string();
}

}  // namespace

std::vector<SoftwareEntry> RegisteredSoftware() {
  std::vector<SoftwareEntry> entries;
  win::RegKey uninstall;
  // A key that cannot be opened, for whatever reason, gives the same empty list as a station with
  // nothing registered.
  if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kUninstallKey, 0, win::KEY_READ, uninstall.put()) !=
      win::ERROR_SUCCESS)
    return entries;
  std::string name;
  // Indexes run from 0 until the first call that does not succeed; whatever its code, it ends the
  // list.
  for (win::DWORD i = 0; win::RegEnumKeyEx(uninstall.get(), i, &name) == win::ERROR_SUCCESS; ++i) {
    win::RegKey entry;
    // The index still moves on here, and as WriteSoftware numbers the vector, a skipped key leaves
    // no gap in the sections.
    if (win::RegOpenKeyEx(uninstall.get(), name, 0, win::KEY_READ, entry.put()) != win::ERROR_SUCCESS) continue;
    // An entry without a DisplayName is kept with an empty name; its key name still identifies it.
    entries.push_back({name, TextValue(entry.get(), "DisplayName"), TextValue(entry.get(), "DisplayVersion"),
                       TextValue(entry.get(), "Publisher")});
  }
  return entries;
}

void WriteSoftware(IniWriter& ini, const std::vector<SoftwareEntry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    ini.Section("Software " + std::to_string(i + 1));
    ini.Value("Key", entries[i].key);
    ini.Value("Name", entries[i].name);
    ini.Value("Version", entries[i].version);
    ini.Value("Publisher", entries[i].publisher);
  }
}

}  // namespace assets
