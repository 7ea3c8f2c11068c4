// Whole-file reads and crash-safe whole-file replacement of profile files.
#include "platform/posix/profile_file.h"

#include <fcntl.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/faults.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/posix/host_file.h"
#include "platform/posix/posix.h"
#include "platform/station.h"

namespace win::profile_file {

namespace {

constexpr const char* kDosAttribXattr = "user.DOSATTRIB";

bool ReadAll(FileHandle& file, std::string* text) {
  text->clear();
  int64_t size = GetFileSize(file);
  if (size < 0) return false;
  text->reserve(static_cast<size_t>(size));
  char chunk[64 * 1024];
  for (;;) {
    size_t done = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &done)) return false;
    if (done == 0) return true;
    text->append(chunk, done);
  }
}

// The new file looks like the old one: permission bits (read-only among them) and DOS attributes.
void CopyAttributes(FileHandle& from, FileHandle& to) {
  struct stat st;
  if (::fstat(from.native(), &st) == 0) ::fchmod(to.native(), st.st_mode & 07777);
  ssize_t n = ::fgetxattr(from.native(), kDosAttribXattr, nullptr, 0);
  if (n <= 0) return;
  std::vector<char> value(static_cast<size_t>(n));
  n = ::fgetxattr(from.native(), kDosAttribXattr, value.data(), value.size());
  if (n > 0) ::fsetxattr(to.native(), kDosAttribXattr, value.data(), static_cast<size_t>(n), 0);
}

constexpr char kTempPrefix[] = "~PRF", kTempSuffix[] = ".TMP";
constexpr size_t kTempDigits = 8;

std::string TempName() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  char name[32];
  std::snprintf(name, sizeof name, "%s%08X%s", kTempPrefix, static_cast<unsigned>(rng()), kTempSuffix);
  return name;
}

// Exactly the names TempName makes.
bool IsTempName(const char* name) {
  const size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
  if (std::strlen(name) != prefix + kTempDigits + suffix || std::strncmp(name, kTempPrefix, prefix) != 0 ||
      std::strcmp(name + prefix + kTempDigits, kTempSuffix) != 0) {
    return false;
  }
  for (size_t i = prefix; i < prefix + kTempDigits; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i])) && !(name[i] >= 'A' && name[i] <= 'F')) return false;
  }
  return true;
}

// Every writer of this layer holds the directory's lock from the creation of its temporary file
// to its rename or removal, so under that lock every temporary file in the directory is the
// leftover of a writer that was killed: removed before each rewrite, they never pile up.
void RemoveLeftoverTemps(const detail::DirectoryLock& dir) {
  int fd = ::dup(dir.fd());
  DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!listing) {
    if (fd >= 0) ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (IsTempName(entry->d_name)) ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

std::string ParentOf(const std::string& path, char sep) { return path.substr(0, path.rfind(sep)); }

// Creates a new temporary file beside the profile; *tempHost gets its host path.
FileHandle CreateTemp(const ResolvedPath& target, std::string* tempHost) {
  std::string dosDir = ParentOf(target.dos, '\\'), hostDir = ParentOf(target.host, '/');
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = TempName();
    FileHandle temp = CreateFile(dosDir + "\\" + name, GENERIC_WRITE, 0, CREATE_NEW);
    if (temp) {
      *tempHost = hostDir + "/" + name;
      return temp;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return {};
}

// Writes text beside the target and renames it over; the target is untouched on failure.
bool ReplaceWith(const ResolvedPath& target, FileHandle* old, const std::string& text, const detail::DirectoryLock& dir) {
  std::string tempHost;
  RemoveLeftoverTemps(dir);
  FileHandle temp = CreateTemp(target, &tempHost);
  if (!temp) return false;
  bool ok = !faults::Fires("WritePrivateProfileString", target.dos) && WriteFile(temp, text.data(), text.size()) &&
            FlushFileBuffers(temp);
  if (ok && *old) CopyAttributes(*old, temp);
  // The temporary file denies all sharing; once renamed it is the profile, so it must be closed first.
  temp.Close();
  if (ok && ::rename(tempHost.c_str(), target.host.c_str()) != 0) ok = detail::FailWithErrno(errno);
  if (!ok) {
    ::unlink(tempHost.c_str());
    return false;
  }
  dir.Sync();
  return true;
}

}  // namespace

bool ProfilePath(const char* fileName, std::string* dosPath) {
  std::string name = fileName ? fileName : "WIN.INI";
  if (name.find_first_of("\\/:") == std::string::npos) {
    const StationConfig* station = Station();
    if (!station) return detail::Fail(ERROR_NOT_READY);
    name = station->windowsDir + "\\" + name;
  }
  *dosPath = name;
  return true;
}

bool ReadProfileFile(const std::string& dosPath, std::string* text) {
  FileHandle file = CreateFile(dosPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (!file) return false;
  return ReadAll(file, text);
}

bool RewriteProfileFile(const std::string& dosPath, const Edit& edit) {
  ResolvedPath target;
  if (!ResolvePath(dosPath, &target)) return false;
  detail::DirectoryLock dir(ParentOf(target.host, '/'));
  if (!dir) return false;
  FileHandle old = CreateFile(target.dos, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  if (!old && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  std::string oldText;
  if (old && !ReadAll(old, &oldText)) return false;
  bool changed = false;
  std::string newText = edit(oldText, &changed);
  if (changed && !ReplaceWith(target, &old, newText, dir)) return false;
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace win::profile_file
