// MatchInDirectory through a per-process index of case-folded directory listings.
//
// A directory is read whole once; its listing is kept while it can be shown to be current:
// - watched (inotify, the usual case): the kernel queues each change of any process before the
//   changing call returns, and the queue is applied before every lookup. The watch is set before
//   the directory is read, so a change during the read is either in the listing or still queued;
//   applied in order, the last event of a name decides, as it did on disk.
// - otherwise by the directory's times: the listing holds while the directory's device, inode,
//   mtime and ctime are those seen just before it was read. A change within the same tick of the
//   file system's clock would leave them as they were, so a miss is believed only when they were
//   older than the coarsest grain of time stamps we may meet; a hit is checked on disk anyway.
// Every hit from a kept listing is checked by an lstat of the name found; when it is gone the
// directory is read again.
// Listings are keyed by the directory's (device, inode), so a directory renamed or reached by a
// link shares one listing, and memory is bounded (least recently used listings go first).
#include "platform/posix/dir_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/posix/posix.h"

namespace win::detail {

namespace {

constexpr std::size_t kMaxListings = 64;
constexpr std::size_t kMaxBytes = 8u << 20;
// The coarsest time stamps of a file system a station may sit on (FAT keeps 2 s).
constexpr std::int64_t kTimeGrainNs = 2'000'000'000;
constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

// True for the local file systems whose every change inotify reports. On a network or FUSE file
// system another host's changes never reach a watch, so its listings are checked by times.
bool ChangesAllSeenHere(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:  // changes made through the overlay, which is where the layer makes them
      return true;
    default:
      return false;
  }
}

// The same folding strcasecmp does: byte by byte, in the process's locale.
std::string Fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::size_t NameCost(const std::string& name) { return 2 * name.size() + 96; }

std::int64_t Nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

using InodeKey = std::pair<dev_t, ino_t>;

struct Listing {
  InodeKey key;
  int watch = -1;            // inotify watch; -1: checked by the times below
  timespec mtime{}, ctime{};  // of the directory just before it was read
  bool missesHold = false;   // those times were older than a grain of the clock then
  // Folded name -> the names on disk that fold to it, sorted (more than one only when names
  // differ in case alone; the first in byte order is the one found).
  std::unordered_map<std::string, std::vector<std::string>> names;
  std::size_t bytes = sizeof(Listing);

  void Add(const std::string& name) {
    std::vector<std::string>& variants = names[Fold(name)];
    auto at = std::lower_bound(variants.begin(), variants.end(), name);
    if (at != variants.end() && *at == name) return;
    variants.insert(at, name);
    bytes += NameCost(name);
  }

  void Remove(const std::string& name) {
    auto it = names.find(Fold(name));
    if (it == names.end()) return;
    std::vector<std::string>& variants = it->second;
    auto at = std::lower_bound(variants.begin(), variants.end(), name);
    if (at == variants.end() || *at != name) return;
    variants.erase(at);
    bytes -= NameCost(name);
    if (variants.empty()) names.erase(it);
  }

  const std::string* Find(const std::string& folded) const {
    auto it = names.find(folded);
    return it == names.end() ? nullptr : &it->second.front();
  }
};

class DirIndex {
 public:
  // dirFd (-1: none) is the directory dir names, open: its status then takes no path walk.
  std::string Match(const std::string& dir, int dirFd, const std::string& name) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct stat ds;  // also the times before any read below, which a times-only listing keeps
    const int got = dirFd >= 0 ? ::fstat(dirFd, &ds) : ::stat(dir.c_str(), &ds);
    if (got != 0 || !S_ISDIR(ds.st_mode)) return {};
    const std::string folded = Fold(name);
    std::string found;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!FromListing(ds, folded, &found)) return Scan(dir, dirFd, ds, now, folded);
    }
    struct stat st;
    if (found.empty() || StillThere(dir, dirFd, found, &st)) return found;
    // Gone since the listing was made: read the directory again.
    std::lock_guard<std::mutex> lock(m_lock);
    return Scan(dir, dirFd, ds, now, folded);
  }

  DirIndexStats Stats() {
    std::lock_guard<std::mutex> lock(m_lock);
    DirIndexStats s;
    s.listings = m_lru.size();
    s.bytes = m_bytes;
    s.scans = m_scans;
    s.watched = m_byWatch.size();
    return s;
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(m_lock);
    Clear();
  }

  void UseWatches(bool use) {
    std::lock_guard<std::mutex> lock(m_lock);
    Clear();
    m_useWatches = use;
  }

 private:
  using Position = std::list<Listing>::iterator;

  static bool StillThere(const std::string& dir, int dirFd, const std::string& name, struct stat* st) {
    return dirFd >= 0 ? ::fstatat(dirFd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0
                      : ::lstat((dir + "/" + name).c_str(), st) == 0;
  }

  // The answer of a current listing of directory ds; false when there is none to trust.
  bool FromListing(const struct stat& ds, const std::string& folded, std::string* found) {
    Drain();
    auto it = m_byInode.find({ds.st_dev, ds.st_ino});
    if (it == m_byInode.end()) return false;
    Listing& l = *it->second;
    if (l.watch < 0 && (Nanoseconds(l.mtime) != Nanoseconds(ds.st_mtim) ||
                        Nanoseconds(l.ctime) != Nanoseconds(ds.st_ctim))) {
      return false;
    }
    const std::string* hit = l.Find(folded);
    if (!hit && l.watch < 0 && !l.missesHold) return false;
    m_lru.splice(m_lru.begin(), m_lru, it->second);
    *found = hit ? *hit : std::string();
    return true;
  }

  // Reads the directory whole and keeps its listing. ds is the directory's stat from before the
  // read, taken at now or later.
  std::string Scan(const std::string& dir, int dirFd, const struct stat& ds, const timespec& now,
                   const std::string& folded) {
    const InodeKey key{ds.st_dev, ds.st_ino};
    Drop(key);
    int fd = dirFd >= 0 ? ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                        : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
      if (fd >= 0) ::close(fd);
      return {};
    }
    Listing l;
    l.key = key;
    struct stat opened;
    // Kept only when the directory open is the one ds describes (not one put in its place since).
    const bool keep = ::fstat(fd, &opened) == 0 && InodeKey{opened.st_dev, opened.st_ino} == key;
    // The watch before the read: every change from here on is in the listing or queued behind it.
    if (keep) l.watch = AddWatch(fd);
    if (keep && l.watch < 0) {
      l.mtime = ds.st_mtim;
      l.ctime = ds.st_ctim;
      l.missesHold = std::max(Nanoseconds(l.mtime), Nanoseconds(l.ctime)) + kTimeGrainNs < Nanoseconds(now);
    }
    ReadNames(d, &l);
    ::closedir(d);
    const std::string* hit = l.Find(folded);
    std::string found = hit ? *hit : std::string();
    if (keep && l.bytes <= kMaxBytes) Keep(std::move(l));
    else RemoveWatch(l.watch);
    return found;
  }

  void ReadNames(DIR* d, Listing* l) {
    while (dirent* e = ::readdir(d)) {
      std::string_view name(e->d_name);
      if (name != "." && name != "..") l->Add(std::string(name));
    }
    ++m_scans;
  }

  void Keep(Listing&& l) {
    m_lru.push_front(std::move(l));
    Position pos = m_lru.begin();
    m_byInode[pos->key] = pos;
    if (pos->watch >= 0) m_byWatch[pos->watch] = pos;
    m_bytes += pos->bytes;
    Evict();
  }

  void Evict() {
    while (!m_lru.empty() && (m_lru.size() > kMaxListings || m_bytes > kMaxBytes)) Drop(m_lru.back().key);
  }

  // forgetWatch: the kernel has already dropped the watch (IN_IGNORED).
  void Drop(const InodeKey& key, bool forgetWatch = false) {
    auto it = m_byInode.find(key);
    if (it == m_byInode.end()) return;
    Position pos = it->second;
    if (pos->watch >= 0) {
      m_byWatch.erase(pos->watch);
      if (!forgetWatch) RemoveWatch(pos->watch);
    }
    m_bytes -= pos->bytes;
    m_byInode.erase(it);
    m_lru.erase(pos);
  }

  void Clear() {
    while (!m_lru.empty()) Drop(m_lru.front().key);
  }

  int AddWatch(int dirFd) {
    if (!m_useWatches || !ChangesAllSeenHere(dirFd) || !OwnInotify()) return -1;
    // The directory as it is open, not its name, which may have been replaced since.
    std::string self = "/proc/self/fd/" + std::to_string(dirFd);
    int watch = ::inotify_add_watch(m_inotify, self.c_str(), kWatchMask);
    if (watch >= 0 && m_byWatch.count(watch)) Drop(m_byWatch[watch]->key, true);
    return watch;
  }

  void RemoveWatch(int watch) {
    if (watch >= 0 && m_inotify >= 0) ::inotify_rm_watch(m_inotify, watch);
  }

  // An inotify instance of this process. A child made by fork shares its parent's instance and
  // must neither read its events nor remove its watches: it leaves them and starts its own.
  bool OwnInotify() {
    pid_t self = ::getpid();
    if (m_inotify >= 0 && m_owner != self) Disown();
    if (m_inotify < 0 && m_owner != self) {
      m_owner = self;
      m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    return m_inotify >= 0;
  }

  void Disown() {
    ::close(m_inotify);
    m_inotify = -1;
    m_byWatch.clear();
    m_byInode.clear();
    m_lru.clear();
    m_bytes = 0;
  }

  // Applies the queued changes to the listings they concern.
  void Drain() {
    if (m_inotify < 0) return;
    if (m_owner != ::getpid()) {
      Disown();
      return;
    }
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      ssize_t n = ::read(m_inotify, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        Apply(*ev);
      }
      // Room left for the largest event: the queue was empty when read.
      if (static_cast<std::size_t>(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf) break;
    }
    Evict();
  }

  void Apply(const struct inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      Clear();
      return;
    }
    auto w = m_byWatch.find(ev.wd);
    if (w == m_byWatch.end()) return;
    Listing& l = *w->second;
    if (ev.mask & IN_IGNORED) {
      Drop(l.key, true);
      return;
    }
    if (ev.mask & IN_DELETE_SELF) {
      Drop(l.key);
      return;
    }
    if (ev.len == 0) return;
    std::string name(ev.name);
    std::size_t before = l.bytes;
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) l.Add(name);
    else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) l.Remove(name);
    m_bytes = m_bytes - before + l.bytes;
  }

  std::mutex m_lock;
  std::list<Listing> m_lru;  // most recently used first
  std::map<InodeKey, Position> m_byInode;
  std::unordered_map<int, Position> m_byWatch;
  int m_inotify = -1;
  pid_t m_owner = 0;  // the process m_inotify was made in (or its making failed in)
  bool m_useWatches = true;
  std::size_t m_bytes = 0;
  std::uint64_t m_scans = 0;
};

DirIndex& Index() {
  static DirIndex* index = new DirIndex;  // never destroyed: lookups may run during exit
  return *index;
}

}  // namespace

std::string MatchInDirectory(const std::string& dir, const std::string& name) { return Index().Match(dir, -1, name); }

std::string MatchInOpenDirectory(int dirFd, const std::string& dir, const std::string& name) {
  return Index().Match(dir, dirFd, name);
}

DirIndexStats DirectoryIndexStats() { return Index().Stats(); }

void ForgetDirectoryListings() { Index().Forget(); }

void UseDirectoryWatches(bool use) { Index().UseWatches(use); }

}  // namespace win::detail
