// VersionedInstall and CompareVersions: the copy engine's install of newer files only.
#include "agent/methods/versioned_install.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "agent/log/message_catalogue.h"
#include "agent/methods/copy_engine.h"
#include "agent/methods/copy_engine_steps.h"
#include "agent/methods/local_file_ops.h"
#include "agent/methods/local_path.h"
#include "agent/methods/method_executor.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/message.h"
#include "platform/path.h"
#include "platform/version.h"

namespace agent {

namespace {

using copysteps::SourceFile;

constexpr uint64_t kOneDayTicks = 24ull * 60 * 60 * 10000000;

std::string UpperCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string NameOf(const std::string& path) {
  std::string directory, name;
  localpath::SplitDirectory(path, &directory, &name);
  return name;
}

// The name a found file is installed under: the one stored inside a compressed file, else its own.
std::string ExpandedName(const SourceFile& file) {
  std::string expanded;
  if (!win::GetExpandedName(file.path, &expanded)) return file.data.cFileName;
  return NameOf(expanded);
}

bool IsReadOnly(const std::string& path) {
  win::DWORD attributes = localpath::Attributes(path);
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_READONLY);
}

// Messages waiting for this thread are handled between files, so the desktop stays responsive. A
// close or quit request stays queued for the loop that owns it.
void KeepDesktopMoving() {
  win::MSG msg;
  while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE)) {
    if (msg.message == win::WM_CLOSE || msg.message == win::WM_QUIT) return;
    win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE);
    win::TranslateMessage(&msg);
    win::DispatchMessage(&msg);
  }
}

// The empty file a new destination starts as (its source's times a day back, so that it is
// installed over); removed again unless the install happens.
class Placeholder {
 public:
  Placeholder(const std::string& path, const win::FileInformation& source) : m_path(path) {
    win::FileHandle file = win::CreateFile(path, win::GENERIC_WRITE, 0, win::CREATE_NEW);
    if (!file) return;
    m_made = true;
    win::FILETIME access = win::FileTimeFromTicks(win::FileTimeTicks(source.lastAccessTime) - kOneDayTicks);
    win::FILETIME write = win::FileTimeFromTicks(win::FileTimeTicks(source.lastWriteTime) - kOneDayTicks);
    win::SetFileTime(file, nullptr, &access, &write);
  }
  ~Placeholder() {
    if (m_made && !m_kept) win::DeleteFile(m_path);
  }
  Placeholder(const Placeholder&) = delete;
  Placeholder& operator=(const Placeholder&) = delete;
  bool Made() const { return m_made; }
  void Keep() { m_kept = true; }

 private:
  std::string m_path;
  bool m_made = false;
  bool m_kept = false;
};

// 57367 / 57368 with the source, the destination and the installer's answer in hexadecimal.
std::string InstallerFailure(unsigned message, const std::string& source, const std::string& destination,
                             win::DWORD answer) {
  std::string text = FormatMessageText2(message, source, destination);
  const size_t at = text.find("%lx");
  if (at != std::string::npos) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(answer));
    text.replace(at, 3, hex);
  }
  return text;
}

bool InstalledOrOlder(win::DWORD answer) {
  answer &= ~win::VIF_TEMPFILE;
  return answer == 0 || answer == win::VIF_SRCOLD;
}

bool DestinationInUse(win::DWORD answer) {
  return (answer & (win::VIF_FILEINUSE | win::VIF_ACCESSVIOLATION | win::VIF_SHARINGVIOLATION)) != 0;
}

struct InstallJob {
  uint32_t flags;
  const NotificationSink& sink;
  bool checked;
};

// One file through the installer, under its own name or the "~" name; *written is the name the
// new file went to, empty when nothing was installed (the source was older).
bool RunInstaller(FileOpContext& ctx, const InstallJob& job, const SourceFile& file, const std::string& destination,
                  bool force, std::string* written) {
  std::string sourceDir, sourceName, destDir, destName;
  localpath::SplitDirectory(file.path, &sourceDir, &sourceName);
  localpath::SplitDirectory(destination, &destDir, &destName);
  const win::DWORD installFlags = force ? win::DWORD{win::VIFF_FORCEINSTALL} : win::DWORD{0};
  std::string temporary;
  win::DWORD answer = 0;
  for (;;) {
    answer = win::VerInstallFile(installFlags, sourceName, NameOf(*written), sourceDir, destDir, destDir, &temporary);
    const bool retry = DestinationInUse(answer) && *written == destination && job.sink && !IsReadOnly(destination);
    if (!retry) break;
    *written = copysteps::TemporaryName(destination);  // the copy already made is installed there
  }
  if (!temporary.empty()) win::DeleteFile(localpath::Join(destDir, temporary));
  if (InstalledOrOlder(answer)) {
    if ((answer & ~win::VIF_TEMPFILE) != 0) written->clear();
    return true;
  }
  // 57367 "... File is in use.(return code=%lx)", 57368 "VersionInstall failed on %s to %s(return code=%lx)"
  const unsigned message = DestinationInUse(answer) ? 57367u : 57368u;
  ctx.SetError(CannotCreate, destination, InstallerFailure(message, file.path, destination, answer));
  return false;
}

bool InstallOne(FileOpContext& ctx, const InstallJob& job, const SourceFile& file, const std::string& destination,
                bool first) {
  if (first) {
    bool made = false;
    if (!copysteps::MakeDestinationDirectories(ctx, destination, job.sink, &made)) return false;
  }
  std::string sourceDir, sourceName, destDir, destName;
  localpath::SplitDirectory(file.path, &sourceDir, &sourceName);
  localpath::SplitDirectory(destination, &destDir, &destName);
  const int comparison = CompareVersions(sourceName, sourceDir, destDir, destName);
  if (comparison <= VersionSkipSame) return true;
  win::FileInformation source;
  if (!win::GetFileInformation(file.path, &source)) {
    ctx.SetError(SourceNotOpened, file.path, std::string());
    return false;
  }
  if (job.checked && !copysteps::CheckFreeSpace(ctx, destination, source.size, job.sink)) return false;
  if (!copysteps::AnnounceBackup(ctx, destination, job.sink)) return false;
  // Made only now: a failure before this point leaves no empty file for the undo to restore.
  Placeholder placeholder(destination, source);
  KeepDesktopMoving();
  std::string written = destination;
  if (job.sink && !placeholder.Made() && !IsReadOnly(destination) && IsFileInUse(destination)) {
    written = copysteps::TemporaryName(destination);
  }
  const bool force = (job.flags & CopyForceInstall) || comparison == VersionInstallForced;
  if (!RunInstaller(ctx, job, file, destination, force, &written)) return false;
  if (written.empty()) return true;
  if (written == destination) {
    placeholder.Keep();
    return true;
  }
  if (!copysteps::AnnounceRestartReplace(ctx, destination, written, job.sink)) return false;
  placeholder.Keep();  // replaced by the new file at the restart
  return true;
}

}  // namespace

std::string VersionRecord(const std::string& path) {
  win::DWORD handle = 0;
  const win::DWORD size = win::GetFileVersionInfoSize(path, &handle);
  if (size == 0) return std::string();
  std::vector<unsigned char> block(size);
  if (!win::GetFileVersionInfo(path, handle, size, block.data())) return std::string();
  const void* value = nullptr;
  uint32_t length = 0;
  if (!win::VerQueryValue(block.data(), "\\StringFileInfo\\040904e4\\FileVersion", &value, &length) || length == 0) {
    return std::string();
  }
  return std::string(static_cast<const char*>(value), length - 1).c_str();
}

int CompareVersions(const std::string& sourceName, const std::string& sourceDirectory,
                    const std::string& destinationDirectory, const std::string& destinationName) {
  const std::string source = localpath::Join(sourceDirectory, sourceName);
  const std::string destination = localpath::Join(destinationDirectory, destinationName);
  const std::string sourceVersion = UpperCased(VersionRecord(source));
  const std::string destinationVersion = UpperCased(VersionRecord(destination));
  if (!sourceVersion.empty() && !destinationVersion.empty() && sourceVersion != destinationVersion) {
    return sourceVersion > destinationVersion ? VersionInstallNewer : VersionSkipOlder;
  }
  win::FileInformation from, to;
  if (!win::GetFileInformation(source, &from)) return VersionSkipOlder;
  if (!win::GetFileInformation(destination, &to)) return VersionInstallForced;
  const long order = win::CompareFileTime(from.lastWriteTime, to.lastWriteTime);
  if (order == 0) return VersionSkipSame;
  return order > 0 ? VersionInstallForced : VersionSkipOlder;
}

bool VersionedInstall(FileOpContext& ctx, const std::string& source, const std::string& destination, uint32_t flags,
                      const NotificationSink& sink) {
  ctx.Clear();
  const copysteps::Destination target = copysteps::ParseDestination(destination);
  if (!copysteps::RefuseReadOnlyVolume(ctx, target)) return false;
  std::vector<SourceFile> found;
  if (!copysteps::FindSources(ctx, source, &found)) return false;
  const InstallJob job{flags, sink, target.checked};
  for (size_t i = 0; i < found.size(); ++i) {
    const std::string name = copysteps::DestinationName(target.path, source, ExpandedName(found[i]));
    if (!InstallOne(ctx, job, found[i], name, i == 0)) return false;
  }
  return true;
}

}  // namespace agent
