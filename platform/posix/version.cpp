// VerFindFile over the station's directories, and the version resources of PE files.
#include "platform/version.h"

#include <sys/stat.h>

#include <cstring>

#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/posix/pe_version.h"
#include "platform/station.h"

namespace win {

namespace {

// A full DOS directory without its final "\" (kept at a root such as "C:\").
std::string DirectoryForm(const std::string& dir) {
  // An empty or unusable directory comes back empty, which VerFindFile takes as nothing to search.
  std::string full;
  if (dir.empty() || !FoldDosPath(dir, &full)) return {};
  while (full.size() > 3 && full.back() == '\\') full.pop_back();
  return full;
}

std::string JoinDos(const std::string& dir, const std::string& name) {
  // The directory must not be empty, since back() needs a last character; VerFindFile skips empty
  // ones first.
  return dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

bool IsRegularFile(const std::string& dosPath) {
  std::string host;
  struct stat st;
  return ToHostPath(dosPath, &host) && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool InUse(const std::string& dosPath) {
  // The probe shares everything, so it fails with a sharing violation only when another open
  // handle conflicts with writing. OPEN_EXISTING means it never creates a file, and other
  // failures, such as a denied access, do not count as in use.
  FileHandle probe = CreateFile(dosPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                OPEN_EXISTING);
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

// The cut that VFF_BUFFTOOSMALL reports: a directory longer than a path buffer holds.
bool Fits(std::string* dir) {
  // MAX_PATH (260) includes the terminator, so 259 characters fit and a 260-character directory is
  // cut to 259.
  if (dir->size() < MAX_PATH) return true;
  dir->resize(MAX_PATH - 1);
  return false;
}

}  // namespace

DWORD VerFindFile(DWORD flags, const std::string& fileName, const std::string& winDir, const std::string& appDir,
                  std::string* curDir, std::string* destDir) {
  curDir->clear();
  destDir->clear();
  const StationConfig* station = Station();
  // A directory passed by the caller wins; the station's own is used only when none is given. The
  // system directory below comes from the station in either case.
  std::string windows = DirectoryForm(winDir.empty() && station ? station->windowsDir : winDir);
  std::string system;
  if (station) {
    system = DirectoryForm(station->windowsDir + (station->family == Family::Win95 ? "\\SYSTEM" : "\\SYSTEM32"));
  }
  std::string app = DirectoryForm(appDir);

  bool shared = (flags & VFFF_ISSHAREDFILE) != 0;
  // A shared file belongs in the system directory and the application's is not searched for it; a
  // private one is looked for beside the application first.
  std::vector<std::string> order = shared ? std::vector<std::string>{system, windows}
                                          : std::vector<std::string>{app, windows, system};
  *destDir = shared ? system : app;

  DWORD result = 0;
  for (const std::string& dir : order) {
    // The first directory holding the file wins, even when a later one has it too. If none does,
    // the current directory stays empty and neither flag of the loop is set.
    if (dir.empty() || !IsRegularFile(JoinDos(dir, fileName))) continue;
    *curDir = dir;
    if (InUse(JoinDos(dir, fileName))) result |= VFF_FILEINUSE;
    if (!EqualNoCase(dir, *destDir)) result |= VFF_CURNEDEST;
    break;
  }
  // Cutting comes after the search and comparison, which need the full paths. The two calls stay
  // separate because a short-circuiting || could leave the second directory uncut.
  bool curFits = Fits(curDir);
  bool destFits = Fits(destDir);
  if (!curFits || !destFits) result |= VFF_BUFFTOOSMALL;
  // Clears what failed probes left in the last error; the outcome is in the returned flags.
  SetLastError(ERROR_SUCCESS);
  return result;
}

}  // namespace win

// ---- version resources -------------------------------------------------------------------

namespace win {

namespace {

// The block GetFileVersionInfo hands out, or an error number.
DWORD LoadVersionBlock(const std::string& path, std::vector<uint8_t>* block) {
  // Sharing everything lets the version of a running or open program be read.
  FileHandle file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (!file) return GetLastError();
  int64_t size = GetFileSize(file);
  if (size < 0) return GetLastError();
  // A short read counts as a failure, so the parser never works on a partly filled buffer. The
  // lambda refers to file and must not outlive it.
  pe::ReadAt read = [&file](uint64_t offset, void* out, size_t n) {
    size_t done = 0;
    return SetFilePointer(file, static_cast<int64_t>(offset), FILE_BEGIN) && ReadFile(file, out, n, &done) && done == n;
  };
  std::vector<uint8_t> resource;
  if (DWORD error = pe::ReadVersionResource(read, static_cast<uint64_t>(size), &resource)) return error;
  return pe::BuildVersionBlock(resource, block) ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

}  // namespace

DWORD GetFileVersionInfoSize(const std::string& path, DWORD* handle) {
  if (handle) *handle = 0;
  std::vector<uint8_t> block;
  // The whole block is built just to learn its size, so a file that cannot be read already fails
  // here. 0 means failure, with the cause in the last error.
  if (DWORD error = LoadVersionBlock(path, &block)) {
    SetLastError(error);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(block.size());
}

bool GetFileVersionInfo(const std::string& path, DWORD, DWORD size, void* data) {
  std::vector<uint8_t> block;
  if (DWORD error = LoadVersionBlock(path, &block)) {
    SetLastError(error);
    return false;
  }
  // The file was read anew, so a block grown since the size call is caught here. A larger buffer
  // is fine and its tail stays unwritten.
  if (!data || size < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(data, block.data(), block.size());
  SetLastError(ERROR_SUCCESS);
  return true;
}

// No size is passed, so it is derived from the block's first word, low byte first: bytes 34 02 hex
// mean 564, giving 564 * 2 + 1 = 1129 bytes. The block must therefore be one filled by
// GetFileVersionInfo.
bool VerQueryValue(const void* block, const std::string& subBlock, const void** value, uint32_t* length) {
  const auto* bytes = static_cast<const uint8_t*>(block);
  // The block's own first word is the resource's length; the converted texts follow it.
  size_t blockSize = bytes ? (bytes[0] | (bytes[1] << 8)) * size_t{2} + 1 : 0;
  return bytes && pe::QueryVersionBlock(bytes, blockSize, subBlock, value, length);
}

}  // namespace win
