// Expanding and version-installing files the library fetched.
#include "transport/staged_install.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/filesys.h"
#include "platform/module.h"
#include "platform/paklib/paklib.h"
#include "platform/path.h"
#include "platform/version.h"
#include "transport/change_announcer.h"
#include "transport/remote_status.h"

namespace transport {

namespace {

// Goes out before a directory is made or a file is replaced. Any answer other than 0 from Announce
// is a refusal, and the step it names is not taken.
constexpr std::uint32_t kAnnounceBackup = 128;
constexpr std::uint32_t kAnnounceRestartReplace = 133;

// The result is always false, so a bool function can fill *why and leave in a single return
// statement.
bool Fail(net::Failure* why, const std::string& text) {
  *why = {StatusLocalFileError, text};
  return false;
}

bool IsDirectory(const std::string& dos) {
  const win::DWORD a = win::GetFileAttributes(dos);
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so without the first test a
  // missing path would pass as a directory.
  return a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY);
}

std::string Join(const std::string& dir, const std::string& name) {
  // A root already ends in a backslash: "C:\" and "A.TXT" give "C:\A.TXT", while "C:\A" and
  // "B.TXT" need one put between them.
  return !dir.empty() && (dir.back() == '\\' || dir.back() == ':') ? dir + name : dir + "\\" + name;
}

// The directory part of a full DOS path ("C:\" for a file at the root) and the name.
void Split(const std::string& full, std::string* dir, std::string* name) {
  const std::size_t slash = full.find_last_of('\\');
  *dir = full.substr(0, slash);
  // For "C:\A.TXT" the cut leaves "C:", which in DOS means the current directory of that drive,
  // not its root.
  if (dir->size() == 2 && (*dir)[1] == ':') *dir += "\\";
  *name = full.substr(slash + 1);
}

// The archive library calls a notification function without a context: the announcer is the
// process's one.
std::int32_t AnnounceFromArchive(std::int32_t code, const char* text) {
  return detail::Announce(static_cast<std::uint32_t>(code), text ? text : "");
}

std::string Hex(win::DWORD answer) {
  char text[16];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(answer));
  return text;
}

// The temporary-file bit is masked out because RunInstaller has already dealt with that copy; any
// other bit makes the answer unclean.
bool CleanInstallerAnswer(win::DWORD answer) {
  return (answer & ~static_cast<win::DWORD>(win::VIF_TEMPFILE)) == 0;
}

// Equality, not a bit test: an older source combined with any further problem does not count.
bool SourceOlderOnly(win::DWORD answer) {
  return (answer & ~static_cast<win::DWORD>(win::VIF_TEMPFILE)) == win::VIF_SRCOLD;
}

bool InUseAnswer(win::DWORD answer) {
  return answer & (win::VIF_FILEINUSE | win::VIF_SHARINGVIOLATION | win::VIF_ACCESSVIOLATION);
}

// One call of the version installer; a temporary copy it leaves is removed.
win::DWORD RunInstaller(win::DWORD flags, const std::string& stagedDir, const std::string& stagedName,
                        const std::string& destName, const std::string& dir) {
  std::string temporary;
  const win::DWORD answer = win::VerInstallFile(flags, stagedName, destName, stagedDir, dir, "", &temporary);
  if ((answer & win::VIF_TEMPFILE) && !temporary.empty()) win::DeleteFile(Join(dir, temporary));
  return answer;
}

// Each missing directory of a full DOS directory path ("C:\\A\\B"), announced first (128, with a
// final "\\").
bool MakeDirectories(const std::string& dir, net::Failure* why) {
  if (IsDirectory(dir)) return true;
  // The search starts at 3, past "C:\". "C:\A\B" gives "C:\A" first, then, with no backslash left,
  // substr up to npos gives the whole path.
  for (std::size_t end = dir.find('\\', 3);; end = dir.find('\\', end + 1)) {
    const std::string part = dir.substr(0, end);
    if (!IsDirectory(part)) {
      if (detail::Announce(kAnnounceBackup, part + "\\") != 0)
        return Fail(why, "File Error:Unable to create " + part + " (the change was refused)");
      if (!win::CreateDirectory(part)) return Fail(why, "File Error:Unable to create " + part);
    }
    // Tested only after the part is handled, so the last directory is made too.
    if (end == std::string::npos) return true;
  }
}

bool RunArchiveLibrary(PaklibExpandArchive expand, const std::string& archiveDos, const std::string& directoryDos,
                       net::Failure* why) {
  std::int32_t code = 0;
  // The buffers start empty so that text[0] tells whether the library gave a reason. The local
  // array detail does not hide the namespace, since lookup of a name before "::" ignores
  // variables.
  char text[PAKLIB_TEXT_SIZE] = "", detail[PAKLIB_TEXT_SIZE] = "", work[PAKLIB_WORK_SIZE] = "";
  const std::uint32_t flags = detail::HaveAnnouncer() ? PAKLIB_NOTIFY : 0;
  // A nonzero result from the library is success.
  if (expand(directoryDos.c_str(), archiveDos.c_str(), directoryDos.c_str(), 0, &code, text, detail, flags,
             reinterpret_cast<void*>(&AnnounceFromArchive), 0, work) != 0)
    return true;
  std::string reason = "File Error:Unable to expand the archive into " + directoryDos;
  if (text[0]) reason += std::string(" (") + text + (detail[0] ? std::string(": ") + detail : std::string()) + ")";
  return Fail(why, reason);
}

}  // namespace

bool StagingPath(const std::string& directoryDos, std::string* stagedDos, net::Failure* why) {
  static std::atomic<unsigned> counter{0};
  std::string dir;
  if (!win::FoldDosPath(directoryDos, &dir)) return Fail(why, "File Error:Invalid directory " + directoryDos);
  // Climbs one level per pass: "C:\A\B", "C:\A", then "C:\", where the backslash at index 2 is
  // kept. If the root is missing as well, nothing follows its backslash and the search fails.
  while (!IsDirectory(dir)) {
    const std::size_t slash = dir.find_last_of('\\');
    if (slash == std::string::npos || slash + 1 >= dir.size())
      return Fail(why, "File Error:No directory of " + directoryDos + " exists");
    dir = dir.substr(0, slash == 2 && dir[1] == ':' ? 3 : slash);
  }
  char name[48];
  // The process id separates processes and the atomic counter separates calls within one, across
  // threads too. Only the name is made here, not the file.
  std::snprintf(name, sizeof name, ".~dwget%d-%u.tmp", static_cast<int>(::getpid()), counter++);
  *stagedDos = Join(dir, name);
  return true;
}

bool ExpandStagedArchive(const std::string& archiveDos, const std::string& directoryDos, net::Failure* why) {
  // With these modes a missing library comes back as a null handle instead of a system message
  // box. The mode belongs to the whole process, so the previous one is restored right after the
  // load.
  const unsigned previous = win::SetErrorMode(win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX);
  win::HMODULE library = win::LoadLibrary("PAKLIB32.DLL");
  win::SetErrorMode(previous);
  if (!library) return Fail(why, "File Error:Unable to load library PAKLIB32.DLL to expand " + directoryDos);
  auto expand = reinterpret_cast<PaklibExpandArchive>(win::GetProcAddress(library, "ExpandArchive"));
  const bool ok = expand ? RunArchiveLibrary(expand, archiveDos, directoryDos, why)
                         : Fail(why, "File Error:GetProcAddress failed on PAKLIB32.DLL (ExpandArchive)");
  // Reached on success and failure alike, and only after the expansion has returned, because
  // expand points into the library.
  win::FreeLibrary(library);
  return ok;
}

bool InstallStagedVersion(const std::string& stagedDos, const std::string& destinationDos, net::Failure* why) {
  std::string dest, dir, destName, stagedDir, stagedName;
  if (!win::FoldDosPath(destinationDos, &dest)) return Fail(why, "File Error:Invalid file " + destinationDos);
  Split(dest, &dir, &destName);
  // stagedDos is split as given, without folding, so it must be a full path with a backslash, as
  // StagingPath makes it.
  Split(stagedDos, &stagedDir, &stagedName);
  if (!MakeDirectories(dir, why)) return false;
  if (detail::Announce(kAnnounceBackup, dest) != 0)
    return Fail(why, "File Error:Unable to replace " + dest + " (the change was refused)");
  win::DWORD answer = RunInstaller(0, stagedDir, stagedName, destName, dir);
  if (CleanInstallerAnswer(answer) || SourceOlderOnly(answer)) return true;
  // Without an announcer nobody could be told of the replacement at restart, so a file in use then
  // falls through to the failure below.
  if (InUseAnswer(answer) && detail::HaveAnnouncer()) {
    // The version checks passed (they come before the in-use test): the new copy waits under the
    // "~" name until the restart replaces the file in use.
    const std::string tempName = destName.substr(0, destName.size() - 1) + "~";
    // "APP.EXE" is written as "APP.EX~" in the same directory. The force flag skips the version
    // comparison with any "~" copy already there. The new answer overwrites the first, so the
    // final message reports this second attempt.
    answer = RunInstaller(win::VIFF_FORCEINSTALL, stagedDir, stagedName, tempName, dir);
    if (CleanInstallerAnswer(answer)) {
      const std::string temp = Join(dir, tempName);
      if (detail::Announce(kAnnounceRestartReplace, dest + "=" + temp) == 0) return true;
      // After a refusal the waiting copy has no use; the installed file was never touched.
      win::DeleteFile(temp);
      return Fail(why, "File Error:Unable to replace " + dest + " at the next restart (the change was refused)");
    }
  }
  return Fail(why, "File Error:VersionInstall failed on " + dest + (InUseAnswer(answer) ? ".  File is in use." : "") +
                       " (return code=" + Hex(answer) + ")");
}

}  // namespace transport
