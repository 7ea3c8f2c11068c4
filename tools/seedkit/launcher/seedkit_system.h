// SeedkitSystem: the platform calls the launcher makes, one member per call.
//
// A seam because the launcher waits for none of the programs it starts: a run in a station shows
// which programs ran, but not in which order they were started, nor the error mode around the
// meter's start. The unit tests put a recorder here to see the order; the whole-process tests run
// the launcher over StationSystem.
#pragma once

#include <string>

namespace seedkit {

class SeedkitSystem {
 public:
  virtual ~SeedkitSystem() = default;

  // The launcher's own full DOS path.
  virtual std::string ModuleFileName() = 0;
  // GetDriveType of a root ("A:\").
  virtual unsigned DriveType(const std::string& root) = 0;
  // True on the NT family (version platform identifier 2).
  virtual bool IsWindowsNt() = 0;
  // The Windows directory; may be empty.
  virtual std::string WindowsDirectory() = 0;
  // [General] CommandLine of SEEDKIT.INI in the Windows directory, at most 255 characters, empty
  // when missing.
  virtual std::string ReadSavedCommandLine() = 0;
  // Deletes a file; a failure passes silently.
  virtual void DeleteFile(const std::string& path) = 0;
  // Sends the stop control to a service without waiting for it to stop. False when the service
  // control manager or the service cannot be opened; true otherwise, whether or not the service
  // took the control.
  virtual bool StopService(const std::string& serviceName) = 0;
  // Starts a command line with the normal show state and returns the start result (below 32 is a
  // failure).
  virtual unsigned StartProgram(const std::string& commandLine) = 0;
  // Sets the error mode and returns the previous one.
  virtual unsigned SetErrorMode(unsigned mode) = 0;
  // Makes dir the current directory; a failure passes silently.
  virtual void ChangeDirectory(const std::string& dir) = 0;
  // Makes drive (an upper-case letter) the current drive; a failure passes silently.
  virtual void ChangeDrive(char drive) = 0;
  // An error box with the error icon and no owner window.
  virtual void ShowError(const std::string& text, const std::string& caption) = 0;
};

}  // namespace seedkit
