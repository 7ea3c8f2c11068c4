// Reading LINETEST's settings files.
#include "tools/linetest/core/line_test_settings.h"

#include "platform/filesys.h"
#include "platform/profile.h"

namespace linetest {

namespace {

// Looks up settings in two INI files, where the second file answers only if the first gives
// nothing usable. The adapter lookup uses the current directory and asks INST32.INI first; the
// others take a directory prefix and ask WSAGENT.INI first.
constexpr const char* kAgentFile = "WSAGENT.INI";
constexpr const char* kInstallFile = "INST32.INI";
constexpr int kAdapterNotSet = 255;

}  // namespace

int AdapterFromCurrentDirectory() {
  int adapter =
      static_cast<int>(win::GetPrivateProfileInt("Control", "NetBIOSAdapter", kAdapterNotSet, ".\\INST32.INI"));
  // A stored 255 counts as unset too.
  if (adapter == kAdapterNotSet)
    adapter = static_cast<int>(win::GetPrivateProfileInt("Control", "NetBIOSAdapter", 0, ".\\WSAGENT.INI"));
  return adapter;
}

std::string ProgramDirectory() {
  std::string module = win::GetModuleFileName().substr(0, kSettingBufferSize - 1);
  size_t slash = module.rfind('\\');
  // The backslash stays because callers append the bare file name: "C:\DW\LINETEST.EXE" gives
  // "C:\DW\".
  return slash == std::string::npos ? std::string() : module.substr(0, slash + 1);
}

std::string SettingFromEither(const std::string& dir, const char* section, const char* key, const char* instDefault) {
  std::string value;
  win::GetPrivateProfileString(section, key, "", &value, kSettingBufferSize, (dir + kAgentFile).c_str());
  // The first read uses an empty default, so instDefault cannot hide a value in INST32.INI.
  if (value.empty())
    win::GetPrivateProfileString(section, key, instDefault, &value, kSettingBufferSize, (dir + kInstallFile).c_str());
  return value;
}

// A zero in WSAGENT.INI does not override a non-zero value in INST32.INI.
bool DialupFromEither(const std::string& dir) {
  return win::GetPrivateProfileInt("Control", "Dialup", 0, (dir + kAgentFile).c_str()) != 0 ||
         win::GetPrivateProfileInt("Control", "Dialup", 0, (dir + kInstallFile).c_str()) != 0;
}

}  // namespace linetest
