// Resolution of DOS paths to host paths: component by component, names matched without case;
// and the kernel-confined open of a path that needs no matching.
#include "platform/path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/faults.h"
#include "platform/posix/fs_posix.h"
#include "platform/posix/net_connections.h"
#include "platform/posix/posix.h"

namespace win {

namespace {

std::mutex g_cwdLock;
std::string g_cwd = "C:\\";

char UpperChar(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool ValidNameChar(unsigned char c) {
  return !(c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*');
}

bool ValidComponent(const std::string& name) { return std::all_of(name.begin(), name.end(), ValidNameChar); }

// Splits off the root: "C:\", "\\SERVER\SHARE\"; rest receives what follows.
bool SplitRoot(const std::string& full, std::string* root, std::string* rest) {
  if (full.size() >= 2 && full[1] == ':') {
    *root = std::string(1, UpperChar(full[0])) + ":\\";
    *rest = full.size() > 3 ? full.substr(3) : "";
    return true;
  }
  if (full.size() > 2 && full[0] == '\\' && full[1] == '\\') {
    size_t server = full.find('\\', 2);
    if (server == std::string::npos || server == 2) return false;
    size_t share = full.find('\\', server + 1);
    if (share == server + 1) return false;
    *root = (share == std::string::npos ? full : full.substr(0, share)) + "\\";
    *rest = share == std::string::npos ? "" : full.substr(share + 1);
    return true;
  }
  return false;
}

// Applies the DOS components of rest onto base (a root), folding "." and "..".
bool FoldComponents(const std::string& root, const std::string& rest, std::string* full) {
  std::string out = root;
  out.reserve(root.size() + rest.size());
  for (size_t start = 0; start <= rest.size();) {
    size_t end = start;
    while (end < rest.size() && !IsSep(rest[end])) ++end;
    std::string_view name(rest.data() + start, end - start);
    start = end + 1;
    // Windows drops trailing dots and blanks of a name: "A.TXT." is "A.TXT", "..." is ".".
    if (name != "..") {
      while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    }
    if (name == "..") {
      if (out.size() == root.size()) return false;
      size_t cut = out.find_last_of('\\');
      out.resize(cut < root.size() ? root.size() : cut);
    } else if (!name.empty() && name != ".") {
      if (out.size() > root.size()) out += '\\';
      out.append(name);
    }
  }
  *full = std::move(out);
  return true;
}

bool FindRootHost(const std::string& rootDos, char* drive, std::string* rootHost) {
  std::string err;
  const StationConfig* st = Station(&err);
  if (!st) return detail::Fail(ERROR_NOT_READY);
  if (rootDos.size() == 3 && rootDos[1] == ':') {
    auto it = st->drives.find(rootDos[0]);
    if (it != st->drives.end()) {
      *rootHost = it->second.hostDir;
    } else if (auto share = detail::ConnectedDriveShare(*st, rootDos[0])) {
      // A letter connected to a share (platform/wnet.h) leads to the share's directory.
      *rootHost = share->hostDir;
    } else {
      return detail::Fail(ERROR_PATH_NOT_FOUND);
    }
    *drive = rootDos[0];
    return true;
  }
  std::string unc = rootDos.substr(0, rootDos.size() - 1);
  for (const auto& share : st->shares) {
    if (EqualNoCase(share.unc, unc)) {
      *drive = 0;
      *rootHost = share.hostDir;
      return true;
    }
  }
  return detail::Fail(ERROR_BAD_NET_NAME);
}

// An open drive or share root: the directory openat2 keeps lookups beneath.
struct RootDir {
  int fd = -1;
  RootDir() = default;
  RootDir(const RootDir&) = delete;
  RootDir& operator=(const RootDir&) = delete;
  ~RootDir() {
    if (fd >= 0) ::close(fd);
  }
};

// A few roots stay open (tests make one station after another in a process); a user holds its
// own reference, so dropping an entry never closes a descriptor in use.
constexpr size_t kRootsKept = 8;
std::mutex g_rootsLock;
std::vector<std::pair<std::string, std::shared_ptr<const RootDir>>> g_roots;
std::atomic<bool> g_noOpenat2{false};

// The kept open directory of rootHost, opened on first use; null when it cannot be opened.
std::shared_ptr<const RootDir> KeptRoot(const std::string& rootHost) {
  std::lock_guard<std::mutex> lock(g_rootsLock);
  for (const auto& [host, root] : g_roots) {
    if (host == rootHost) return root;
  }
  auto root = std::make_shared<RootDir>();
  root->fd = ::open(rootHost.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root->fd < 0) return nullptr;
  if (g_roots.size() >= kRootsKept) g_roots.erase(g_roots.begin());
  g_roots.emplace_back(rootHost, root);
  return root;
}

// Drops a kept root after an open through it failed, so that the next open looks the root up
// again: a root directory removed and made anew is then the one used.
void ForgetRoot(const std::shared_ptr<const RootDir>& root) {
  std::lock_guard<std::mutex> lock(g_rootsLock);
  for (auto it = g_roots.begin(); it != g_roots.end(); ++it) {
    if (it->second == root) {
      g_roots.erase(it);
      return;
    }
  }
}

int OpenAt2(int dirFd, const std::string& below, int flags) {
  struct open_how how {};
  how.flags = static_cast<unsigned>(flags);
  // No link at all, not even inside the root: a path with links takes the walk, which follows
  // only links that stay inside and never a dangling one.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dirFd, below.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

}  // namespace

namespace detail {

bool OpenExactBeneath(const std::string& fullDosPath, int flags, ResolvedPath* out, int* fd) {
  if (g_noOpenat2.load(std::memory_order_relaxed) || faults::Fires("OpenBeneath", fullDosPath)) return false;
  ResolvedPath r;
  std::string below;
  if (!SplitRoot(fullDosPath, &r.rootDos, &below) || below.empty()) return false;
  // A folded path has no empty, "." or ".." names: only the characters need a check.
  for (char& c : below) {
    if (c == '\\') c = '/';
    else if (!ValidNameChar(static_cast<unsigned char>(c))) return false;
  }
  if (!FindRootHost(r.rootDos, &r.drive, &r.rootHost)) return false;
  r.dos = fullDosPath;
  std::shared_ptr<const RootDir> root = KeptRoot(r.rootHost);
  if (!root) return false;
  int got = OpenAt2(root->fd, below, flags);
  if (got < 0) {
    if (errno == ENOSYS) g_noOpenat2.store(true, std::memory_order_relaxed);
    ForgetRoot(root);
    return false;
  }
  r.host = r.rootHost + "/" + below;
  *out = std::move(r);
  *fd = got;
  return true;
}

}  // namespace detail

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::string> SplitDosComponents(const std::string& pathBelowRoot) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : pathBelowRoot) {
    if (IsSep(c)) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

std::string CurrentDirectoryDos() {
  std::lock_guard<std::mutex> lock(g_cwdLock);
  return g_cwd;
}

void SetCurrentDirectoryDos(const std::string& fullDos) {
  std::lock_guard<std::mutex> lock(g_cwdLock);
  g_cwd = fullDos;
}

bool FoldDosPath(const std::string& dosPath, std::string* full) {
  std::string p = dosPath;
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string root, rest;
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    root = std::string(1, UpperChar(p[0])) + ":\\";
    if (p.size() >= 3 && p[2] == '\\') {
      rest = p.substr(3);
    } else {
      // Drive-relative: the current directory if it is on that drive, else the root.
      std::string cwd = CurrentDirectoryDos(), cwdRoot, cwdRest;
      SplitRoot(cwd, &cwdRoot, &cwdRest);
      rest = (EqualNoCase(cwdRoot, root) ? cwdRest + "\\" : "") + p.substr(2);
    }
  } else if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    if (!SplitRoot(p, &root, &rest)) return detail::Fail(ERROR_BAD_NETPATH);
  } else {
    std::string cwd = CurrentDirectoryDos(), cwdRest;
    if (!SplitRoot(cwd, &root, &cwdRest)) return detail::Fail(ERROR_PATH_NOT_FOUND);
    rest = (!p.empty() && p[0] == '\\') ? p : cwdRest + "\\" + p;
  }
  if (!FoldComponents(root, rest, full)) return detail::Fail(ERROR_ACCESS_DENIED);
  return true;
}

bool ResolvePath(const std::string& dosPath, ResolvedPath* out) {
  if (dosPath.empty()) return detail::Fail(ERROR_PATH_NOT_FOUND);
  std::string full, root, rest;
  if (!FoldDosPath(dosPath, &full)) return false;
  if (!SplitRoot(full, &root, &rest)) return detail::Fail(ERROR_PATH_NOT_FOUND);
  ResolvedPath r;
  if (!FindRootHost(root, &r.drive, &r.rootHost)) return false;
  r.dos = full;
  r.rootDos = root;
  std::string host = r.rootHost;
  bool exists = true;
  std::vector<std::string> links;
  for (const std::string& name : SplitDosComponents(rest)) {
    if (!ValidComponent(name)) return detail::Fail(ERROR_INVALID_NAME);
    std::string next = host + "/" + name;
    struct stat st;
    if (exists && ::lstat(next.c_str(), &st) != 0) {
      std::string match = detail::MatchInDirectory(host, name);
      if (!match.empty()) {
        next = host + "/" + match;
        if (::lstat(next.c_str(), &st) != 0) exists = false;
      } else {
        exists = false;
      }
    }
    host = next;
    if (exists && S_ISLNK(st.st_mode)) links.push_back(host);
  }
  if (!links.empty()) {
    // A link may lead anywhere on the host; only what stays inside the root is followed, and a
    // dangling link is not followed at all.
    std::string realRoot = detail::RealPath(r.rootHost);
    for (const std::string& link : links) {
      if (!detail::IsUnderHost(detail::RealPath(link), realRoot)) return detail::Fail(ERROR_ACCESS_DENIED);
    }
  }
  r.host = host;
  *out = std::move(r);
  return true;
}

bool ToHostPath(const std::string& dosPath, std::string* host) {
  ResolvedPath r;
  if (!ResolvePath(dosPath, &r)) return false;
  *host = r.host;
  return true;
}

}  // namespace win
