// Resolution of partner and local paths, the refusals, and the file readers and writers.
#include "transport/file_area.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/path.h"
#include "platform/posix/posix.h"
#include "platform/station.h"
#include "transport/remote.h"
#include "transport/remote_status.h"

namespace transport {

namespace {

// Turns paths from partners and local callers into a FileTarget, a DOS path paired with a host
// path, and moves file bytes through it. ResolveServed strips the server prefix, folds the path,
// tests the locks, then looks below the served root or on the station's drives; ResolveLocal looks
// only on the drives. The target then goes to the status, delete and attribute functions, or to a
// FileSource or FileSink. A sink runs Begin, then Take for the bytes, then Commit, while Abort
// drops an unfinished one. Refusals fill *why and return false.
bool Fail(net::Failure* why, std::uint8_t status, std::string text) {
  why->status = status;
  why->text = std::move(text);
  return false;
}

// "C:\x" and "c:/x" pass, while "C:x" does not, since it depends on a current directory. The cast
// keeps bytes above 127 from reaching isalpha as negative values.
bool IsDriveAbsolute(const std::string& p) {
  return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

bool IsUnc(const std::string& p) { return p.size() > 2 && p[0] == '\\' && p[1] == '\\'; }

bool ValidComponent(const std::string& name) {
  // The test for control characters must come first: strchr given a zero byte would match the
  // terminator of its list.
  for (unsigned char c : name)
    if (c < 32 || std::strchr("<>:\"|?*", c)) return false;
  return true;
}

// A path is locked when, with a trailing "\" added to both, it begins with a lock entry.
bool IsLocked(const std::string& full, const std::vector<std::string>& locks) {
  // The added backslash makes the prefix test stop at a directory boundary: a lock "C:\DATA"
  // covers "C:\data\a.txt" and "C:\DATA" itself, but not "C:\DATABASE".
  std::string p = full.back() == '\\' ? full : full + "\\";
  for (const std::string& raw : locks) {
    std::string lock;
    // Entries that are empty or cannot be folded are skipped and so lock nothing.
    if (raw.empty() || !win::FoldDosPath(raw, &lock)) continue;
    if (lock.back() != '\\') lock += '\\';
    if (p.size() >= lock.size() && ::strncasecmp(p.c_str(), lock.c_str(), lock.size()) == 0) return true;
  }
  return false;
}

// Expects a folded path. Without a station configuration or an entry for the drive letter, a drive
// path counts as local.
bool IsNetworkPath(const std::string& full) {
  if (IsUnc(full)) return true;
  const win::StationConfig* st = win::Station();
  if (!st) return false;
  auto it = st->drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(full[0]))));
  return it != st->drives.end() && it->second.type == win::DriveType::Remote;
}

// An empty result means the path does not exist or cannot be resolved; ResolveInRoot relies on
// that to find the deepest existing part.
std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// The character after the prefix must be a slash, so "/srv/area2" is not inside "/srv/area".
bool Inside(const std::string& path, const std::string& root) {
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

// "X:\a\b" below a served root: <root>/X/a/b, names matched without case, links that lead out
// of the root refused.
bool ResolveInRoot(const std::string& full, const std::string& root, FileTarget* out, net::Failure* why) {
  // The root itself is resolved first, so that a root reached through a link still compares equal
  // to the resolved paths below.
  std::string realRoot = RealPath(root);
  if (realRoot.empty()) return Fail(why, StatusRemoteFileError, "File Error:Unable to get directory");
  std::string host = realRoot + "/" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(full[0]))));
  for (const std::string& name : win::SplitDosComponents(full.substr(3))) {
    if (!ValidComponent(name)) return Fail(why, StatusRemoteFileError, "File Error:Invalid file " + full);
    // The name as given first: matching without case reads the directory's index.
    struct stat st;
    // lstat sees a link itself, so a link whose target is gone still counts as the name given.
    std::string match = ::lstat((host + "/" + name).c_str(), &st) == 0 ? name : win::detail::MatchInDirectory(host, name);
    host += '/';
    // A name without a match is kept as given, which lets a path to a file that is yet to be
    // created resolve.
    host += match.empty() ? name : match;
  }
  // The deepest part that exists must stay inside the root once links are followed.
  std::string probe = host;
  // With root "/srv/a" and only "/srv/a/C" present, "/srv/a/C/new/f.txt" is cut to "/srv/a/C/new"
  // and then to "/srv/a/C", which resolves and is compared with the root.
  std::string real;
  while ((real = RealPath(probe)).empty() && probe.size() > realRoot.size()) probe = probe.substr(0, probe.rfind('/'));
  if (real.empty() || !Inside(real, realRoot)) return Fail(why, StatusSecurityViolation, "Security Violation");
  out->dos = full;
  out->host = host;
  // Marks the target as a plain host file, so FileSource opens it directly and CheckReplaceable
  // leaves out the share mode probe.
  out->station = false;
  return true;
}

// Files from this size on are written on a thread of their own while the next bytes arrive.
constexpr std::uint64_t kAsyncWriteFrom = 4 * 1024 * 1024;
// Buffers waiting for the disk: page-cache writes are the slowest step of a transfer, and a deep
// queue keeps the writer busy while the other threads of the connection are descheduled.
constexpr std::size_t kWriteDepth = 64;

// The temporary file lies in the target's own directory because rename cannot cross file systems.
// Process id and counter keep names apart: for "/srv/a/b.txt", process 4660 gets
// "/srv/a/.~dw1234-0.tmp" first and "-1.tmp" next.
std::string TempName(const std::string& host) {
  static std::atomic<unsigned> counter{0};
  std::size_t slash = host.rfind('/');
  char tail[64];
  std::snprintf(tail, sizeof tail, "/.~dw%x-%x.tmp", static_cast<unsigned>(::getpid()), counter.fetch_add(1));
  return host.substr(0, slash) + tail;
}

std::uint8_t DosAttributes(const std::string& host, const struct stat& st) {
  std::uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= AttributeDirectory;
  // Read-only follows the owner's write bit alone; the same bit in the extended attribute is
  // masked out below.
  if (!(st.st_mode & S_IWUSR)) attr |= AttributeReadOnly;
  // Hidden, system and archive live in user.DOSATTRIB in its text form "0xNN".
  char text[32] = {};
  // Reading one byte less than the zeroed buffer holds keeps the text terminated for strtoul. A
  // missing attribute gives -1 and adds no bits.
  ssize_t n = ::getxattr(host.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
  if (n > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    unsigned long bits = std::strtoul(text + 2, nullptr, 16);
    // The text "0x23" adds hidden (0x02) and archive (0x20), and its 0x01 is dropped.
    attr |= static_cast<std::uint8_t>(bits & (AttributeHidden | AttributeSystem | AttributeArchive));
  }
  return attr;
}

// A target that is open elsewhere without write sharing, or read-only, may not be replaced or
// deleted (verb says which, for the text); nor may a directory, nor a drive's root.
bool CheckReplaceable(const FileTarget& t, const char* verb, std::uint8_t failStatus, net::Failure* why) {
  const std::string unable = std::string("File Error:Unable to ") + verb + " " + t.dos;
  // Matches "C:" and "C:\", the two forms of a root that are at most three characters long.
  if (t.dos.size() <= 3 && t.dos.size() >= 2 && t.dos[1] == ':') return Fail(why, failStatus, unable + " (a drive root)");
  struct stat st;
  // A target that does not exist has nothing to protect, so a new file passes; DeleteTarget
  // therefore tests for existence itself.
  if (::stat(t.host.c_str(), &st) != 0) return true;
  if (S_ISDIR(st.st_mode)) return Fail(why, failStatus, unable + " (a directory)");
  if (!(st.st_mode & S_IWUSR)) return Fail(why, failStatus, unable + " (read-only)");
  if (!t.station) return true;
  // The probe shares everything, so that a sharing refusal comes from how another holder opened
  // the file and not from the probe's own mode.
  win::FileHandle probe = win::CreateFile(t.dos, win::GENERIC_WRITE,
                                          win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                                          win::OPEN_EXISTING);
  if (!probe) return Fail(why, failStatus, unable + " (error " + std::to_string(win::GetLastError()) + ")");
  return true;
}

// A file of size bytes must fit the free space of its directory's file system before any byte
// of it is written; the refusal carries the disk-full error.
bool CheckRoom(const FileTarget& t, std::uint64_t size, std::uint8_t failStatus, net::Failure* why) {
  struct statvfs fs;
  std::string dir = t.host.substr(0, t.host.rfind('/'));
  if (::statvfs(dir.empty() ? "/" : dir.c_str(), &fs) != 0) return true;  // the create shows what is wrong
  // Counts the blocks open to unprivileged users: 1000 blocks of 4096 bytes give room for
  // 4,096,000 bytes, and a file of exactly that size still passes. Nothing is reserved, so a later
  // write can still run out of space.
  unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  if (size <= room) return true;
  return Fail(why, failStatus, "File Error:Not enough space for " + t.dos + " (" + std::to_string(size) +
                                   " bytes, error " + std::to_string(win::ERROR_DISK_FULL) + ")");
}

}  // namespace

// "\\SRV\\C:\a.txt" and "::SRV::C:\a.txt" both become "C:\a.txt". A plain share path such as
// "\\SRV\share\a.txt" has no second double backslash and comes back unchanged.
std::string StripServer(const std::string& path) {
  for (const char* mark : {"\\\\", "::"}) {
    if (path.compare(0, 2, mark) != 0) continue;
    std::size_t end = path.find(mark, 2);
    if (end != std::string::npos) return path.substr(end + 2);
  }
  return path;
}

bool ResolveServed(const std::string& requestPath, const AreaConfig& area, FileTarget* out, net::Failure* why) {
  std::string p = StripServer(requestPath);
  // UNC paths are accepted only when the station's drives are served; a host root has no place for
  // them, as ResolveInRoot builds its path from a drive letter.
  if (!IsDriveAbsolute(p) && !(area.root.empty() && IsUnc(p)))
    return Fail(why, StatusRemoteFileError, "File Error:Invalid file " + requestPath);
  std::string full;
  if (!win::FoldDosPath(p, &full)) return Fail(why, StatusSecurityViolation, "Security Violation");
  // Locks are compared with the folded path and before either kind of lookup, so they hold for a
  // served root as well.
  if (IsLocked(full, area.locks)) return Fail(why, StatusSecurityViolation, "Security Violation");
  if (!area.root.empty()) return ResolveInRoot(full, area.root, out, why);
  if ((area.flags & FlagDisableNetwork) && IsNetworkPath(full))
    return Fail(why, StatusSecurityViolation, "Security Violation (network drives are disabled)");
  win::ResolvedPath r;
  if (!win::ResolvePath(full, &r)) {
    // The last error must be read right after the failed lookup, as it separates a refusal from a
    // path that was not found.
    if (win::GetLastError() == win::ERROR_ACCESS_DENIED) return Fail(why, StatusSecurityViolation, "Security Violation");
    return Fail(why, StatusRemoteFileError, "File Error:Cannot find " + full);
  }
  out->dos = r.dos;
  out->host = r.host;
  out->station = true;
  return true;
}

bool ResolveLocal(const std::string& dosPath, FileTarget* out, net::Failure* why) {
  win::ResolvedPath r;
  // A path of 259 bytes is still accepted and one of 260 is refused. Locks and the network flag
  // play no part here, as they belong to a listener's area.
  if (dosPath.empty() || dosPath.size() > wire::kMaxPath || !win::ResolvePath(dosPath, &r))
    return Fail(why, StatusLocalFileError, "File Error:Unable to open " + dosPath);
  out->dos = r.dos;
  out->host = r.host;
  out->station = true;
  return true;
}

bool StatTarget(const FileTarget& t, wire::WireFileStatus* out, std::uint8_t failStatus, net::Failure* why) {
  struct stat st;
  if (::stat(t.host.c_str(), &st) != 0) return Fail(why, failStatus, "File Error:Cannot find " + t.dos);
  out->ctime = st.st_ctime;
  out->mtime = st.st_mtime;
  out->atime = st.st_atime;
  // Directories report size 0 in place of the host's own directory size.
  out->size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  out->attribute = DosAttributes(t.host, st);
  out->fullName = t.dos;
  return true;
}

bool DeleteTarget(const FileTarget& t, std::uint8_t failStatus, net::Failure* why) {
  struct stat st;
  // Tested here because CheckReplaceable lets a missing file through.
  if (::stat(t.host.c_str(), &st) != 0) return Fail(why, failStatus, "File Error:Cannot find " + t.dos);
  if (!CheckReplaceable(t, "delete", failStatus, why)) return false;
  if (::unlink(t.host.c_str()) != 0) return Fail(why, failStatus, "File Error:Unable to delete " + t.dos);
  return true;
}

// Works as far as it can: a missing file is passed over, and failures to set the mode or times are
// not reported.
void ApplyStatus(const FileTarget& t, const wire::WireFileStatus& s) {
  struct stat st;
  if (::stat(t.host.c_str(), &st) != 0) return;
  // Read-only takes the write bit from owner, group and others, but clearing it gives back only
  // the owner's: 0664 becomes 0444 and then 0644.
  mode_t mode = (s.attribute & AttributeReadOnly) ? (st.st_mode & ~mode_t{0222}) : (st.st_mode | S_IWUSR);
  ::chmod(t.host.c_str(), mode & 07777);
  // A zero modification time leaves both times alone, even when an access time is given; a zero
  // access time is replaced by the modification time.
  if (s.mtime != 0) {
    timespec times[2];
    times[0].tv_sec = s.atime != 0 ? s.atime : s.mtime;
    times[0].tv_nsec = 0;
    times[1].tv_sec = s.mtime;
    times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, t.host.c_str(), times, 0);
  }
}

// Has to run before FileSink::Begin or DeleteTarget, since CheckReplaceable refuses a file without
// the owner's write bit. Directories are left as they are.
void ClearReadOnly(const FileTarget& t) {
  struct stat st;
  if (::stat(t.host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::chmod(t.host.c_str(), (st.st_mode | S_IWUSR) & 07777);
}

bool FileSource::Open(const FileTarget& t, std::uint8_t failStatus, net::Failure* why) {
  if (t.station) {
    // Sharing only reading makes the open fail while another holder has the file open for writing,
    // and keeps new writers out during the transfer.
    m_station = win::CreateFile(t.dos, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!m_station) {
      return Fail(why, failStatus, "File Error:Unable to open " + t.dos + " (error " +
                                       std::to_string(win::GetLastError()) + ")");
    }
    // m_fd only borrows the descriptor; m_station or m_plain owns it.
    m_fd = m_station.native();
  } else {
    m_plain.Reset(::open(t.host.c_str(), O_RDONLY | O_CLOEXEC));
    if (!m_plain) return Fail(why, failStatus, "File Error:Unable to open " + t.dos);
    m_fd = m_plain.get();
  }
  struct stat st;
  // Size and times come from the open descriptor, so they describe the file being read even if its
  // path is replaced meanwhile. Directories and devices are refused.
  if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(why, failStatus, "File Error:Invalid file " + t.dos);
  m_status.ctime = st.st_ctime;
  m_status.mtime = st.st_mtime;
  m_status.atime = st.st_atime;
  m_status.size = static_cast<std::uint64_t>(st.st_size);
  m_status.attribute = DosAttributes(t.host, st);
  m_status.fullName = t.dos;
  return true;
}

// Only an interrupted call is repeated. A read may return fewer than n bytes before the end, so
// callers must go on until 0.
long FileSource::Read(void* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(m_fd, buf, n);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

bool FileSink::Begin(const FileTarget& t, std::uint64_t expectedSize, std::uint8_t failStatus, net::Failure* why) {
  m_target = t;
  m_failStatus = failStatus;
  // Both checks come before the temporary file is made, so a refusal leaves nothing on disk.
  if (!CheckReplaceable(t, "create", failStatus, why) || !CheckRoom(t, expectedSize, failStatus, why)) return false;
  m_temp = TempName(t.host);
  // O_EXCL refuses a name that already exists, so no other file is ever overwritten through the
  // temporary name.
  m_fd.Reset(::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!m_fd) {
    // Forgetting the name keeps Abort from deleting a file that this sink did not create.
    m_temp.clear();
    return Fail(why, failStatus, "File Error:Unable to create " + t.dos);
  }
  // A file of exactly 4 MiB already gets the writer. The size only picks the way of writing and
  // checks the room; Take does not hold the stream to it.
  if (expectedSize >= kAsyncWriteFrom)
    m_writer = std::make_unique<AsyncWriter>(m_fd.get(), AsyncWriter::Target::File, kWriteDepth);
  return true;
}

bool FileSink::Take(std::vector<std::uint8_t>* buf) {
  if (m_writer) return m_writer->Push(buf);
  std::size_t done = 0, n = buf->size();
  while (done < n) {
    ssize_t put = ::write(m_fd.get(), buf->data() + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, as repeating it could loop forever.
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool FileSink::Commit(net::Failure* why) {
  // The writer must finish before the descriptor closes, and its result decides whether the target
  // is replaced at all.
  bool written = !m_writer || m_writer->Finish();
  m_writer.reset();
  if (!written) {
    Abort();
    return Fail(why, m_failStatus, "File Error:Unable to write to " + m_target.dos);
  }
  // Release hands over the descriptor, so the Abort below cannot close it twice. The result of
  // close matters because some file systems report a failed write only there.
  int fd = m_fd.Release();
  bool closed = ::close(fd) == 0;
  if (!closed || ::rename(m_temp.c_str(), m_target.host.c_str()) != 0) {
    Abort();
    return Fail(why, m_failStatus, "File Error:Unable to write to " + m_target.dos);
  }
  // With the name cleared, the destructor's Abort finds nothing to remove.
  m_temp.clear();
  return true;
}

// May run repeatedly, also after Commit, as writer, descriptor and name are emptied on the first
// pass.
void FileSink::Abort() {
  m_writer.reset();  // before the descriptor it writes to closes
  m_fd.Reset();
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
  m_temp.clear();
}

}  // namespace transport
