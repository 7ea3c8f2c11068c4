// StationSystem: the launcher's platform calls made on the station.
#pragma once

#include "tools/seedkit/launcher/seedkit_system.h"

namespace seedkit {

// Implements the launcher's system interface by forwarding to the platform layer, and keeps no
// state of its own. RunSeedkit receives it as a SeedkitSystem reference, which lets the same steps
// run against another implementation.
class StationSystem : public SeedkitSystem {
 public:
  std::string ModuleFileName() override;
  unsigned DriveType(const std::string& root) override;
  bool IsWindowsNt() override;
  std::string WindowsDirectory() override;
  std::string ReadSavedCommandLine() override;
  void DeleteFile(const std::string& path) override;
  bool StopService(const std::string& serviceName) override;
  unsigned StartProgram(const std::string& commandLine) override;
  unsigned SetErrorMode(unsigned mode) override;
  void ChangeDirectory(const std::string& dir) override;
  // Does nothing when the drive is already current, which preserves the directory entered just
  // before.
  void ChangeDrive(char drive) override;
  void ShowError(const std::string& text, const std::string& caption) override;
};

}  // namespace seedkit
