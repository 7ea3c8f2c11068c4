// The launcher's platform calls on the station's Windows personality.
#include "tools/seedkit/launcher/station_system.h"

#include "platform/drive.h"
#include "platform/filesys.h"
#include "platform/messagebox.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/service.h"
#include "platform/sysinfo.h"
#include "tools/seedkit/launcher/launch_commands.h"

namespace seedkit {

std::string StationSystem::ModuleFileName() { return win::GetModuleFileName(); }

unsigned StationSystem::DriveType(const std::string& root) { return win::GetDriveType(root); }

bool StationSystem::IsWindowsNt() {
  win::OSVERSIONINFO info;
  return win::GetVersionEx(&info) && info.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
}

std::string StationSystem::WindowsDirectory() { return win::GetWindowsDirectory(); }

std::string StationSystem::ReadSavedCommandLine() {
  std::string value;
  win::GetPrivateProfileString(kSavedSection, kSavedKey, "", &value, kSavedCommandLineMax + 1, kSavedFileName);
  return value;
}

void StationSystem::DeleteFile(const std::string& path) { win::DeleteFile(path); }

// The stop is sent, not waited for: the installation run that follows replaces the service.
bool StationSystem::StopService(const std::string& serviceName) { return win::SendServiceStop(serviceName); }

unsigned StationSystem::StartProgram(const std::string& commandLine) {
  return win::WinExec(commandLine, win::SW_SHOWNORMAL);
}

unsigned StationSystem::SetErrorMode(unsigned mode) { return win::SetErrorMode(mode); }

void StationSystem::ChangeDirectory(const std::string& dir) { win::SetCurrentDirectory(dir); }

void StationSystem::ChangeDrive(char drive) {
  // A drive keeps no current directory of its own here: changing to another drive enters its root.
  if (win::GetCurrentDrive() != drive) win::SetCurrentDirectory(std::string(1, drive) + ":\\");
}

void StationSystem::ShowError(const std::string& text, const std::string& caption) {
  win::MessageBoxA(nullptr, text, caption, win::MB_OK | win::MB_ICONERROR);
}

}  // namespace seedkit
