// File handles and the share-mode emulation.
//
// Each open takes open-file-description locks far past any real data: one byte per access it
// holds (read, write) and one per access it denies (deny read, deny write, deny delete). An
// opener takes shared locks on its bytes, then checks that nobody denies what it wants and that
// nobody holds what it denies; of two openers that race, one at least sees the other, and
// openers that found a conflict try again one at a time under a short exclusive gate. A writer
// that shares read only conflicts exactly with the holders of the bytes it holds, so one
// exclusive lock over them tests and takes them at once. OFD locks belong to the open file
// description, so two opens in one process conflict exactly like two processes do, and a
// crashed process releases everything.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/faults.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/posix/access.h"
#include "platform/posix/dir_index.h"
#include "platform/posix/fs_posix.h"
#include "platform/posix/posix.h"

namespace win {

namespace {

constexpr off_t kLockBase = 0x7fff'ffff'0000'0000;
constexpr off_t kLockSpan = 16;
// Laid out so that the usual opens hold one run each: the sole writer's bytes (hold write, deny
// write, its deny-delete byte), a reader's (deny delete, hold read: the copy's source), an
// exclusive writer's (deny read to deny delete: the copy's target) and a writer that also reads
// and shares read (hold write to hold read: the script's mark). Delete and rename check both
// deny-delete bytes with one probe. Byte 0 is unused.
enum LockByte : off_t {
  kDenyRead = 1,
  kHoldWrite = 2,
  kDenyWrite = 3,
  kSoleWriterDenyDelete = 4,
  kDenyDelete = 5,
  kHoldRead = 6,
};

constexpr unsigned Bit(bool wanted, LockByte which) { return wanted ? 1u << which : 0u; }

struct flock ShareRange(short type, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + start;
  fl.l_len = len;
  return fl;
}

// Takes (or with F_UNLCK drops) locks on a range without waiting; false when another open's
// lock is in the way.
bool SetLock(int fd, short type, off_t start, off_t len) {
  struct flock fl = ShareRange(type, start, len);
  int rc;
  while ((rc = ::fcntl(fd, F_OFD_SETLK, &fl)) == -1 && errno == EINTR) {
  }
  return rc == 0;
}

// True when some other open holds a byte of the range. A probe, not a lock: read-only
// descriptors cannot take write locks.
bool OthersHold(int fd, off_t start, off_t len = 1) {
  struct flock fl = ShareRange(F_WRLCK, start, len);
  if (::fcntl(fd, F_OFD_GETLK, &fl) == -1) return true;
  return fl.l_type != F_UNLCK;
}

// A short exclusive section that openers which found a conflict, and delete and rename, pass
// one at a time. flock: any descriptor may take it, and it does not interact with the byte locks.
void Gate(int fd, bool enter) {
  while (::flock(fd, enter ? LOCK_EX : LOCK_UN) == -1 && errno == EINTR) {
  }
}

// The run of adjacent bytes of mask around byte at.
void RunAt(unsigned mask, off_t at, off_t* start, off_t* len) {
  *start = at;
  while (*start > 0 && (mask & (1u << (*start - 1)))) --*start;
  *len = 0;
  while (*start + *len < kLockSpan && (mask & (1u << (*start + *len)))) ++*len;
}

unsigned RunBits(off_t start, off_t len) { return ((1u << len) - 1) << start; }

// Write access only, sharing read and not write (the log's open): it conflicts exactly with the
// opens that hold write or deny write, the two bytes it holds itself.
bool IsSoleWriter(DWORD access, DWORD share) {
  return access == GENERIC_WRITE && (share & FILE_SHARE_READ) && !(share & FILE_SHARE_WRITE);
}

// One exclusive lock over those bytes (and its own deny-delete byte) succeeds only when no other
// open holds any of them, and holds them from that instant: check and hold in one call, no gate.
bool ReserveSoleWriter(int fd, bool denyDelete) {
  return SetLock(fd, F_WRLCK, kHoldWrite, denyDelete ? 3 : 2);
}

// Shared locks on the bytes of mask (bit n: byte n), adjacent bytes in one call, the run with hold
// write first: when a sole writer holds its range, that first call is the one that fails, before
// anything is held.
bool HoldBytes(int fd, unsigned mask) {
  unsigned left = mask;
  off_t start = 0, len = 0;
  for (LockByte first : {kHoldWrite, kDenyWrite}) {
    if (!(left & (1u << first))) continue;
    RunAt(mask, first, &start, &len);
    if (!SetLock(fd, F_RDLCK, start, len)) return false;
    left &= ~RunBits(start, len);
  }
  for (off_t at = 0; at < kLockSpan && left; ++at) {
    if (!(left & (1u << at))) continue;
    RunAt(mask, at, &start, &len);
    if (!SetLock(fd, F_RDLCK, start, len)) return false;
    left &= ~RunBits(start, len);
  }
  return true;
}

// True when another open holds one of the bytes of mask: one probe over the range from its
// first to its last byte, and only when that finds a lock that may be on a byte outside mask,
// one probe per run of mask.
bool OthersHoldAny(int fd, unsigned mask) {
  if (!mask) return false;
  const off_t first = __builtin_ctz(mask), last = 31 - __builtin_clz(mask);
  if (!OthersHold(fd, first, last - first + 1)) return false;
  if (RunBits(first, last - first + 1) == mask) return true;
  for (off_t at = first, start = 0, len = 0; at <= last; at = start + len) {
    if (!(mask & (1u << at))) {
      start = at + 1;
      len = 0;
      continue;
    }
    RunAt(mask, at, &start, &len);
    if (OthersHold(fd, start, len)) return true;
  }
  return false;
}

enum class Reserve { kHeld, kConflict, kSoleWriterHolds };

// Holds the bytes first and then looks for the opens this one conflicts with: two openers that do
// this in the same instant cannot both miss each other (each lock and probe of a file is one
// step of the kernel's), so no gate is needed to catch a conflict. Nothing stays held on failure.
Reserve HoldThenCheck(int fd, unsigned holds, unsigned conflicts) {
  Reserve result = Reserve::kHeld;
  if (!HoldBytes(fd, holds)) result = Reserve::kSoleWriterHolds;
  else if (OthersHoldAny(fd, conflicts)) result = Reserve::kConflict;
  if (result != Reserve::kHeld) SetLock(fd, F_UNLCK, 0, kLockSpan);
  return result;
}

// created: this open made the file, so any other open of it is one racing with this one.
bool ReserveShare(int fd, DWORD access, DWORD share, bool created) {
  bool wantRead = access & GENERIC_READ, wantWrite = access & GENERIC_WRITE;
  bool denyRead = !(share & FILE_SHARE_READ), denyWrite = !(share & FILE_SHARE_WRITE);
  bool denyDelete = !(share & FILE_SHARE_DELETE);
  if (IsSoleWriter(access, share)) return ReserveSoleWriter(fd, denyDelete);
  // An open that denies write and delete also holds the sole writer's deny-delete byte, so its
  // run is one lock: delete sees the same denial, and a sole writer already fails on deny write.
  const unsigned holds = Bit(wantWrite, kHoldWrite) | Bit(denyWrite, kDenyWrite) | Bit(wantRead, kHoldRead) |
                         Bit(denyRead, kDenyRead) | Bit(denyDelete, kDenyDelete) |
                         Bit(denyWrite && denyDelete, kSoleWriterDenyDelete);
  // The holders of these bytes are the opens this one cannot share the file with. Delete and
  // rename check the deny-delete bytes under the gate (WithDeleteAccess); no open holds delete.
  const unsigned conflicts = Bit(wantRead, kDenyRead) | Bit(wantWrite, kDenyWrite) | Bit(denyRead, kHoldRead) |
                             Bit(denyWrite, kHoldWrite);
  // A file open elsewhere in a way that conflicts is refused before this open holds anything,
  // so a refused open holds no byte that could refuse a third one; a file just created skips
  // that look, since only an open racing with this one can have it.
  if (created || !OthersHoldAny(fd, conflicts)) {
    const Reserve first = HoldThenCheck(fd, holds, conflicts);
    // A sole writer's bytes are its own from the instant it took them: that conflict is final.
    if (first != Reserve::kConflict) return first == Reserve::kHeld;
  }
  // The open found may be one that raced with this one and gave up as well: under the gate the
  // openers that found a conflict try again in turn, so one of two that raced gets the file.
  Gate(fd, true);
  const bool held = !OthersHoldAny(fd, conflicts) && HoldThenCheck(fd, holds, conflicts) == Reserve::kHeld;
  Gate(fd, false);
  return held;
}

int OpenFlags(DWORD access, DWORD disposition) {
  int flags = O_CLOEXEC;
  // The locks need a descriptor; a write-only open still reads nothing through it.
  flags |= (access & GENERIC_WRITE) ? O_RDWR : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    default: break;
  }
  return flags;
}

}  // namespace

FileHandle::FileHandle(FileHandle&& other) noexcept
    : m_fd(other.m_fd), m_dosPath(std::move(other.m_dosPath)), m_sizeAtOpen(other.m_sizeAtOpen) {
  other.m_fd = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = other.m_fd;
    m_dosPath = std::move(other.m_dosPath);
    m_sizeAtOpen = other.m_sizeAtOpen;
    other.m_fd = -1;
  }
  return *this;
}

FileHandle::~FileHandle() { Close(); }

void FileHandle::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

namespace {

// Why a file of this mode (null: missing) cannot be opened this way; ERROR_SUCCESS when it can.
DWORD OpenRefusal(const mode_t* mode, const std::string& host, DWORD access, DWORD disposition) {
  if (mode && S_ISDIR(*mode)) return ERROR_ACCESS_DENIED;
  if (mode && disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
  if (!mode && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
    detail::FailMissing(host);
    return GetLastError();
  }
  // Checked here rather than left to open(2), which lets root write anyway.
  if ((access & GENERIC_WRITE) && mode && !(*mode & S_IWUSR)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// The 95 family has no delete sharing: every open keeps the file from being deleted or renamed.
DWORD EffectiveShare(DWORD share) {
  const StationConfig* st = Station();
  return st && st->family == Family::Win95 ? share & ~static_cast<DWORD>(FILE_SHARE_DELETE) : share;
}

// An existing file named in its own case through no link: one confined open and a statx of the
// type, mode and size, with the refusals the walk would give. False when that way does not
// apply; *fd -1 after a refusal. statx asks for no more than those: a full fstat here cost a
// log line more than a microsecond (docs/logs.md, Cost). Every kernel with openat2 has statx.
// A caller that wants the file's whole status (status not null) gets it from this one statx.
bool OpenExisting(const std::string& fullDosPath, DWORD access, DWORD disposition, ResolvedPath* path, int* fd,
                  int64_t* size, detail::HostInfo* status) {
  // CREATE_NEW can only fail or create, and creating needs the walk.
  if (fullDosPath.empty() || disposition == CREATE_NEW ||
      !detail::OpenExactBeneath(fullDosPath, OpenFlags(access, OPEN_EXISTING), path, fd)) {
    return false;
  }
  struct statx st {};
  bool statted;
  if (status) {
    statted = detail::StatFd(*fd, status);
    st.stx_mode = static_cast<std::uint16_t>(status->mode);
    st.stx_size = status->size;
  } else {
    statted = ::statx(*fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_SIZE, &st) == 0;
  }
  DWORD refusal;
  if (!statted) {
    refusal = detail::ErrnoToWin(errno);
  } else {
    mode_t mode = st.stx_mode;
    refusal = OpenRefusal(&mode, path->host, access, disposition);
  }
  if (refusal) {
    ::close(*fd);
    *fd = -1;
    detail::Fail(refusal);
  } else {
    *size = static_cast<int64_t>(st.stx_size);
  }
  return true;
}

// A name the walk would take as it is: no character a DOS name cannot carry, not "." or "..".
bool PlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return c < 32 || std::string_view("<>:\"|?*\\/").find(ch) != std::string_view::npos;
  });
}

// A new name in a directory named in its on-disk case through no link: the directory opened
// beneath the root in one call, the name checked against the directory's index (no twin in other
// case), then created there exclusively. False (nothing made) whenever this way does not apply:
// the walk then decides, with its errors.
bool CreateBeneath(const std::string& fullDosPath, DWORD access, ResolvedPath* path, int* fd) {
  const size_t slash = fullDosPath.find_last_of('\\');
  if (slash == std::string::npos) return false;
  const std::string name = fullDosPath.substr(slash + 1);
  ResolvedPath dir;
  int dirFd = -1;
  if (!PlainName(name) ||
      !detail::OpenExactBeneath(fullDosPath.substr(0, slash), O_RDONLY | O_DIRECTORY | O_CLOEXEC, &dir, &dirFd)) {
    return false;
  }
  int created = -1;
  if (detail::MatchInOpenDirectory(dirFd, dir.host, name).empty()) {
    created = ::openat(dirFd, name.c_str(), OpenFlags(access, CREATE_NEW), 0666);
  }
  ::close(dirFd);
  if (created < 0) return false;
  dir.host += "/" + name;
  dir.dos = fullDosPath;
  *path = std::move(dir);
  *fd = created;
  return true;
}

// A new file that must not exist: the exclusive create itself tells whether the name is taken, and
// only then is the file looked at for the refusal to give.
int CreateNewResolved(const ResolvedPath& path, DWORD access, bool* existed, int64_t* size) {
  int fd = ::open(path.host.c_str(), OpenFlags(access, CREATE_NEW), 0666);
  if (fd >= 0) {
    *existed = false;
    *size = 0;
    return fd;
  }
  const int error = errno;
  struct stat st;
  if (error == EEXIST) {
    detail::Fail(::stat(path.host.c_str(), &st) == 0 ? OpenRefusal(&st.st_mode, path.host, access, CREATE_NEW)
                                                     : ERROR_FILE_EXISTS);
  } else if (error == ENOENT) {
    detail::FailMissing(path.host);
  } else {
    detail::FailWithErrno(error);
  }
  return -1;
}

// Resolves name by name (names without case, links checked) and opens or creates.
int OpenResolved(const std::string& dosPath, DWORD access, DWORD disposition, ResolvedPath* path, bool* existed,
                 int64_t* size) {
  if (!ResolvePath(dosPath, path)) return -1;
  if (disposition == CREATE_NEW) return CreateNewResolved(*path, access, existed, size);
  struct stat st;
  *existed = ::stat(path->host.c_str(), &st) == 0;
  *size = *existed ? st.st_size : 0;
  if (DWORD refusal = OpenRefusal(*existed ? &st.st_mode : nullptr, path->host, access, disposition)) {
    detail::Fail(refusal);
    return -1;
  }
  int fd = ::open(path->host.c_str(), OpenFlags(access, disposition), 0666);
  if (fd < 0) {
    if (errno == EEXIST) detail::Fail(ERROR_FILE_EXISTS);
    else if (errno == ENOENT) detail::FailMissing(path->host);
    else detail::FailWithErrno(errno);
  }
  return fd;
}

}  // namespace

namespace detail {

FileHandle CreateFileWithStatus(const std::string& dosPath, DWORD access, DWORD share, DWORD disposition,
                                HostInfo* status) {
  std::string full;
  if (detail::FaultFires("CreateFile", dosPath, &full)) return {};
  if (detail::OpenRefused(full, access, disposition)) return {};
  ResolvedPath path;
  int fd = -1;
  bool existed = true;
  int64_t size = -1;
  const bool mayCreate = disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING;
  bool statusRead = status != nullptr;
  if (!OpenExisting(full, access, disposition, &path, &fd, &size, status)) {
    statusRead = false;
    if (mayCreate && !full.empty() && CreateBeneath(full, access, &path, &fd)) {
      existed = false;
      size = 0;
    } else {
      fd = OpenResolved(dosPath, access, disposition, &path, &existed, &size);
    }
  }
  if (fd < 0) return {};
  if (status && !statusRead && !StatFd(fd, status)) {
    FailWithErrno(errno);
    ::close(fd);
    return {};
  }
  const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  FileHandle handle(fd, std::move(path.dos), truncates ? 0 : size);
  // A new file is one the backup has not seen, as on Windows.
  if (!existed) detail::WriteNewDosAttrib(fd, FILE_ATTRIBUTE_ARCHIVE);
  if (!ReserveShare(fd, access, EffectiveShare(share), !existed)) {
    Fail(ERROR_SHARING_VIOLATION);
    return {};
  }
  // Truncation waits until the share check passed, so a refused open never damages the file.
  if (truncates && ::ftruncate(fd, 0) != 0) {
    detail::FailWithErrno(errno);
    return {};
  }
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                      : ERROR_SUCCESS);
  return handle;
}

}  // namespace detail

FileHandle CreateFile(const std::string& dosPath, DWORD access, DWORD share, DWORD disposition) {
  return detail::CreateFileWithStatus(dosPath, access, share, disposition, nullptr);
}

bool ReadFile(FileHandle& file, void* buffer, size_t size, size_t* done) {
  *done = 0;
  if (!file) return detail::Fail(ERROR_INVALID_HANDLE);
  if (faults::Fires("ReadFile", file.dosPath())) return false;
  while (*done < size) {
    ssize_t n = ::read(file.native(), static_cast<char*>(buffer) + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return detail::FailWithErrno(errno);
    }
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Writes until every byte is out. append puts each write at the end (RWF_APPEND), with no seek
// before it, so writers that share the file never overwrite each other.
bool WriteAll(int fd, const char* bytes, size_t size, bool append) {
  size_t done = 0;
  while (done < size) {
    struct iovec rest {const_cast<char*>(bytes + done), size - done};
    ssize_t n = append ? ::pwritev2(fd, &rest, 1, -1, RWF_APPEND) : ::write(fd, rest.iov_base, rest.iov_len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && append && done == 0 && (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)) {
      // A kernel or file system without it: seek to the end, then write.
      if (::lseek(fd, 0, SEEK_END) < 0) return detail::FailWithErrno(errno);
      append = false;
      continue;
    }
    if (n < 0) return detail::FailWithErrno(errno);
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteFile(FileHandle& file, const void* buffer, size_t size) {
  if (!file) return detail::Fail(ERROR_INVALID_HANDLE);
  if (faults::Fires("WriteFile", file.dosPath())) return false;
  return WriteAll(file.native(), static_cast<const char*>(buffer), size, false);
}

bool AppendFile(FileHandle& file, const void* buffer, size_t size, int64_t* newSize) {
  if (!file) return detail::Fail(ERROR_INVALID_HANDLE);
  if (faults::Fires("WriteFile", file.dosPath())) return false;
  if (!WriteAll(file.native(), static_cast<const char*>(buffer), size, true)) return false;
  if (newSize) {
    // The last write left the file pointer at the end it wrote.
    off_t end = ::lseek(file.native(), 0, SEEK_CUR);
    if (end < 0) return detail::FailWithErrno(errno);
    *newSize = end;
  }
  return true;
}

bool SetFilePointer(FileHandle& file, int64_t distance, DWORD method, int64_t* newPos) {
  if (!file) return detail::Fail(ERROR_INVALID_HANDLE);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(file.native(), static_cast<off_t>(distance), whence);
  if (pos < 0) return errno == EINVAL ? detail::Fail(131 /* ERROR_NEGATIVE_SEEK */) : detail::FailWithErrno(errno);
  if (newPos) *newPos = pos;
  return true;
}

bool SetEndOfFile(FileHandle& file) {
  if (!file) return detail::Fail(ERROR_INVALID_HANDLE);
  off_t pos = ::lseek(file.native(), 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(file.native(), pos) != 0) return detail::FailWithErrno(errno);
  return true;
}

int64_t GetFileSize(FileHandle& file) {
  struct stat st;
  if (!file || ::fstat(file.native(), &st) != 0) {
    detail::Fail(ERROR_INVALID_HANDLE);
    return -1;
  }
  return st.st_size;
}

bool FlushFileBuffers(FileHandle& file) {
  if (!file) return detail::Fail(ERROR_INVALID_HANDLE);
  if (::fsync(file.native()) != 0) return detail::FailWithErrno(errno);
  return true;
}

bool GetFileTime(FileHandle& file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  detail::HostInfo info;
  if (!file || !detail::StatFd(file.native(), &info)) return detail::Fail(ERROR_INVALID_HANDLE);
  if (creation) *creation = info.creation;
  if (lastAccess) *lastAccess = info.access;
  if (lastWrite) *lastWrite = info.write;
  return true;
}

bool SetFileTime(FileHandle& file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  (void)creation;
  if (!file) return detail::Fail(ERROR_INVALID_HANDLE);
  if (detail::FaultFires("SetFileTime", file.dosPath())) return false;
  timespec times[2] = {detail::TimespecFromFileTime(lastAccess), detail::TimespecFromFileTime(lastWrite)};
  return ::futimens(file.native(), times) == 0 || detail::FailWithErrno(errno);
}

namespace detail {

namespace {

// A descriptor of a file about to lose its name, only to probe and gate with.
struct Probe {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  DWORD inUseError = ERROR_SHARING_VIOLATION;
};

// Opens a probe; false with the in-use error for a running program. A file the layer cannot open
// at all has no layer opens to respect: it gets no probe (fd -1) and the caller goes ahead.
bool OpenProbe(const DeleteCheck& check, Probe* probe) {
  probe->inUseError = check.inUseError;
  // Opening for write is what tells a running program (ETXTBSY) from an ordinary file.
  int fd = ::open(check.host.c_str(), (check.refuseRunning ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ETXTBSY) return Fail(check.inUseError);
  if (fd < 0 && check.refuseRunning) fd = ::open(check.host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    probe->dev = st.st_dev;
    probe->ino = st.st_ino;
  }
  probe->fd = fd;
  return true;
}

}  // namespace

bool WithDeleteAccess(const std::vector<DeleteCheck>& files, const std::function<bool()>& op) {
  std::vector<Probe> probes;
  bool ok = true;
  for (const DeleteCheck& check : files) {
    Probe probe;
    if (!(ok = OpenProbe(check, &probe))) break;
    bool sameFile = std::any_of(probes.begin(), probes.end(),
                                [&](const Probe& p) { return p.dev == probe.dev && p.ino == probe.ino; });
    if (probe.fd >= 0 && !sameFile) probes.push_back(probe);
    else if (probe.fd >= 0) ::close(probe.fd);
  }
  // Gates are taken in one order (device, inode), so two moves in opposite directions cannot
  // wait for each other.
  std::sort(probes.begin(), probes.end(),
            [](const Probe& a, const Probe& b) { return std::tie(a.dev, a.ino) < std::tie(b.dev, b.ino); });
  for (const Probe& p : probes) Gate(p.fd, true);
  for (const Probe& p : probes) {
    if (ok && OthersHold(p.fd, kSoleWriterDenyDelete, kDenyDelete - kSoleWriterDenyDelete + 1)) ok = Fail(p.inUseError);
  }
  if (ok) ok = op();
  DWORD error = GetLastError();
  for (const Probe& p : probes) {
    Gate(p.fd, false);
    ::close(p.fd);
  }
  SetLastError(error);
  return ok;
}

}  // namespace detail

}  // namespace win
