// Path names: the current directory, full, short and long names, the program's own name, and
// host paths back to DOS paths.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/posix/fs_posix.h"
#include "platform/posix/posix.h"

namespace win {

namespace {

bool EndsInSeparator(const std::string& path) { return !path.empty() && (path.back() == '\\' || path.back() == '/'); }

// Checks that the path exists and hands it back unchanged, with no conversion between short and
// long forms. On failure *out is left alone.
bool ExistingAsGiven(const std::string& path, std::string* out) {
  ResolvedPath resolved;
  detail::HostInfo info;
  if (!detail::StatExisting(path, &resolved, &info)) return false;
  *out = path;
  return true;
}

// The DOS path below rootDos of a host path below rootHost; false when it is not below it.
bool BelowRoot(const std::string& host, const std::string& rootHost, const std::string& rootDos, std::string* dos) {
  // Both sides are normalised as text only, without following links; that is why the callers also
  // try resolved paths.
  std::filesystem::path root = std::filesystem::path(rootHost).lexically_normal();
  std::filesystem::path rel = std::filesystem::path(host).lexically_normal().lexically_relative(root);
  // Comparing by path parts keeps siblings apart: /srv/c2/a against the root /srv/c gives ../c2/a
  // and is refused, though the strings share a prefix.
  if (rel.empty() || *rel.begin() == "..") return false;
  std::string out = rootDos;
  for (const auto& part : rel) {
    // A host path equal to the root comes out as ".", which adds nothing, so the result is rootDos
    // itself.
    if (part == "." || part.empty()) continue;
    if (out.back() != '\\') out += '\\';
    out += part.string();
  }
  *dos = out;
  return true;
}

// The root a host path lies under with the longest host directory (drives nest in tests).
bool MatchRoots(const std::string& host, std::string* dos) {
  const StationConfig* st = Station();
  if (!st) return false;
  size_t best = 0;
  auto consider = [&](const std::string& rootHost, const std::string& rootDos) {
    // Each root is tried as configured and with its links resolved, since the host path may arrive
    // in either form.
    for (const std::string& root : {rootHost, detail::RealPath(rootHost)}) {
      std::string candidate;
      if (!root.empty() && root.size() >= best && BelowRoot(host, root, rootDos, &candidate)) {
        best = root.size();
        *dos = candidate;
      }
    }
  };
  for (const auto& [letter, drive] : st->drives) consider(drive.hostDir, std::string(1, letter) + ":\\");
  for (const auto& share : st->shares) consider(share.hostDir, share.unc + "\\");
  // Empty roots are skipped, so a match sets best to at least 1, and 0 means that no root held the
  // path.
  return best > 0;
}

std::string ExecutableHost() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  // readlink does not end the text with a NUL, so the string is built from the returned length.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string GetCurrentDirectory() { return CurrentDirectoryDos(); }

bool SetCurrentDirectory(const std::string& path) {
  if (detail::FaultFires("SetCurrentDirectory", path)) return false;
  ResolvedPath p;
  detail::HostInfo info;
  if (!detail::StatExisting(path, &p, &info)) return false;
  // The path exists but is not a directory, so the current directory stays as it was.
  if (!info.isDir) return detail::Fail(ERROR_DIRECTORY);
  // Stores the DOS form from the lookup, not the caller's text, which may be relative to the
  // directory being replaced.
  SetCurrentDirectoryDos(p.dos);
  return true;
}

char GetCurrentDrive() {
  std::string cwd = CurrentDirectoryDos();
  // A current directory on a share, such as \\SRV\DATA, has no colon in second place and gives 0.
  return cwd.size() >= 2 && cwd[1] == ':' ? static_cast<char>(std::toupper(static_cast<unsigned char>(cwd[0]))) : 0;
}

bool GetFullPathName(const std::string& path, std::string* full, size_t* filePart) {
  if (path.empty()) return detail::Fail(ERROR_INVALID_NAME);
  std::string folded;
  if (!FoldDosPath(path, &folded)) return false;
  // A trailing separator in the input must survive folding, because it tells the code below that
  // there is no file part.
  if (EndsInSeparator(path) && folded.back() != '\\') folded += '\\';
  if (filePart) {
    size_t slash = folded.find_last_of('\\');
    *filePart = slash + 1 < folded.size() ? slash + 1 : std::string::npos;
  }
  *full = folded;
  return true;
}

bool GetShortPathName(const std::string& path, std::string* shortPath) {
  if (detail::FaultFires("GetShortPathName", path)) return false;
  return ExistingAsGiven(path, shortPath);
}

bool GetLongPathName(const std::string& path, std::string* longPath) {
  if (detail::FaultFires("GetLongPathName", path)) return false;
  return ExistingAsGiven(path, longPath);
}

std::string GetModuleFileName(std::nullptr_t) {
  // A name given in the environment wins over the lookup and is returned unchecked; an empty value
  // counts as unset.
  const char* given = std::getenv("DESKWARD_MODULE_DOS");
  if (given && *given) return given;
  std::string host = ExecutableHost();
  std::string dos;
  if (!host.empty() && HostToDosPath(host, &dos)) return dos;
  const StationConfig* st = Station();
  std::string windowsDir = st ? st->windowsDir : "C:\\WINDOWS";
  std::string name = std::filesystem::path(host.empty() ? "deskward" : host).filename().string();
  // Used when no station root holds the program: without a station, /opt/app/tool is reported as
  // C:\WINDOWS\SYSTEM32\TOOL.
  return windowsDir + "\\SYSTEM32\\" + Upper(name);
}

bool HostToDosPath(const std::string& host, std::string* dos) {
  if (host.empty() || host[0] != '/') return false;
  if (MatchRoots(host, dos)) return true;
  // The host may name the file through links of its own (a temporary directory, say).
  std::string real = detail::RealPath(host);
  // A second search is worth making only when resolving the links changed the path.
  return !real.empty() && real != host && MatchRoots(real, dos);
}

}  // namespace win
