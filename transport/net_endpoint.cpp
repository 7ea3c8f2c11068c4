// TCP and LAN-emulation sockets: parsing names and addresses, listening, connecting.
#include "transport/net_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/station.h"
#include "transport/remote_status.h"

namespace transport::net {

// Turns an endpoint name into a stream socket, either TCP or a Unix-domain socket file that stands
// in for a LAN transport. Listen and Connect check the kind and the name, then branch to the TCP
// or LAN routine; a failure comes back as false with a status and text in Failure. A new
// descriptor sits in a UniqueFd and moves to the caller only once its setup has succeeded. A LAN
// listener also holds a file lock on its name until CloseListener. The remaining functions set
// socket options, move exact byte counts and describe the partner.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Release empties the source, which keeps two objects from closing the same number.
  if (this != &o) Reset(o.Release());
  return *this;
}

void UniqueFd::Reset(int fd) {
  // A negative number means nothing is held. The old descriptor is closed before the new one is
  // stored, so the argument must not be the number already held.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

namespace {

// Returns false in every case, so a caller can fill in the failure and leave with one return
// statement.
bool Fail(Failure* why, std::uint8_t status, std::string text) {
  why->status = status;
  why->text = std::move(text);
  return false;
}

std::string Upper(std::string s) {
  // toupper is defined only for unsigned char values and EOF; a plain char above 127 may be
  // negative, hence the cast.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const char* SubdirOf(Kind kind) {
  switch (kind) {
    case Kind::NetBios: return "xpnbios";
    case Kind::Ipx: return "xpipx";
    case Kind::Spx: return "xpspx";
    case Kind::NetWare: return "xpnware";
    case Kind::Ftp: return "xpftp";
    default: return "other";
  }
}

std::size_t MaxNameLength(Kind kind) {
  switch (kind) {
    case Kind::NetBios: return 16;  // "_" and 15 characters of a node name, or 16 of a branch name
    case Kind::Ipx:
    case Kind::Spx:
    case Kind::NetWare: return 47;  // bindery object names
    default: return 64;
  }
}

// ---- TCP names and addresses ----

struct HostPort {
  std::string host;  // empty: the wildcard address
  std::uint16_t port = 0;
};

// Five digits at most keep v below 100000, so it cannot overflow before the range test: "65535"
// passes, "65536" does not. The output is written only on success. "0" is accepted, and a listener
// then gets a port chosen by the system.
bool ParsePort(const std::string& s, std::uint16_t* port) {
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return false;
  *port = static_cast<std::uint16_t>(v);
  return true;
}

bool IsNumericAddress(const std::string& s) {
  in6_addr a6;
  in_addr a4;
  return ::inet_pton(AF_INET, s.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

// "*host:port", "host:port", "[v6]:port", "[v6]", "v6", "host"; the port defaults to kDefaultPort.
bool ParseHostPort(std::string text, HostPort* out) {
  // FormatAddress puts this star in front, so an address reported by a listener can be passed back
  // in.
  if (!text.empty() && text[0] == '*') text.erase(0, 1);
  if (text.empty()) return false;
  out->port = kDefaultPort;
  if (text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string::npos) return false;
    // For "[v6]:80" close is 3, so two characters, "v6", become the host and ":80" is left for the
    // port.
    out->host = text.substr(1, close - 1);
    std::string rest = text.substr(close + 1);
    // With nothing after the bracket the default port stays; "[v6]80" and "[v6]:" both fail.
    if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), &out->port))) return false;
    return !out->host.empty();
  }
  std::size_t colon = text.find(':');
  // Exactly one colon separates host and port; with more, the whole text is taken as a bare IPv6
  // address. ":80" leaves the host empty, which ListenTcp takes as every interface and ConnectTcp
  // refuses.
  if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
    out->host = text.substr(0, colon);
    return ParsePort(text.substr(colon + 1), &out->port);
  }
  out->host = text;  // a host name, or a bare IPv6 address
  // c is unsigned so that bytes above 127 are not negative and mistaken for control characters.
  for (unsigned char c : out->host)
    if (c <= ' ' || c == '/' || c == '\\') return false;
  return true;
}

std::string FormatAddress(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string("*") + host + ":" + std::to_string(ntohs(in->sin_port));
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  // A socket serving both families shows an IPv4 partner as an IPv6 address with the IPv4 bytes
  // last. Bytes 12 to 15 of the 16 are printed, so the text is the same whichever family the
  // socket has.
  if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
    ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof host);
    return std::string("*") + host + ":" + std::to_string(ntohs(in6->sin6_port));
  }
  ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  return std::string("*[") + host + "]:" + std::to_string(ntohs(in6->sin6_port));
}

// The address a partner would use to reach a listener on the wildcard address: the first
// non-loopback IPv4 address of an interface that is up, else the loopback address.
std::string ReachableHost() {
  ifaddrs* list = nullptr;
  std::string found = "127.0.0.1";
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
      continue;
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, host, sizeof host);
    found = host;
    break;
  }
  ::freeifaddrs(list);
  return found;
}

bool BindListen(int family, const sockaddr* sa, socklen_t len, int backlog, UniqueFd* out, Failure* why) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(why, StatusUnreachable, std::string("Transport error:Initialization failed: ") + std::strerror(errno));
  // Lets a restarted listener bind while old connections on its port are still in TIME_WAIT. It
  // has to be set before bind to count.
  int one = 1, zero = 0;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // With V6ONLY off, one socket bound to the IPv6 wildcard takes IPv4 partners too, whatever the
  // system default is.
  if (family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd.get(), sa, len) != 0) {
    if (errno == EADDRINUSE) return Fail(why, StatusNameInUse, "Transport error:Name already in use on local machine");
    return Fail(why, StatusInvalidName, std::string("Transport error:Listen failed: ") + std::strerror(errno));
  }
  if (::listen(fd.get(), backlog) != 0)
    return Fail(why, StatusUnreachable, std::string("Transport error:Listen failed: ") + std::strerror(errno));
  *out = std::move(fd);
  return true;
}

// The characters every transport refuses in a name.
bool RefusedInAnyName(unsigned char c) { return c < 32 || c == 127 || c == '\\' || c == '*' || c == '?'; }

bool ValidNodeName(const std::string& name) {
  for (unsigned char c : name)
    if (RefusedInAnyName(c)) return false;
  return true;
}

bool ListenTcp(const std::string& name, int backlog, ListenSocket* out, Failure* why) {
  HostPort hp;
  // Three cases follow: "." asks for a free port on every interface, text that looks like an
  // address is parsed, and a plain name only selects the default port. So "station" is never
  // looked up, while "station:80" is resolved and bound to that host.
  bool isAddress = name == "." || name[0] == '*' || name[0] == '[' || name.find(':') != std::string::npos ||
                   IsNumericAddress(name);
  if (name == ".") {
    hp.port = 0;
  } else if (isAddress) {
    if (!ParseHostPort(name, &hp)) return Fail(why, StatusInvalidName, "Transport error:Invalid address " + name);
  } else if (!ValidNodeName(name)) {
    return Fail(why, StatusInvalidName, "Transport error:Invalid name " + name);
  } else {
    hp.port = kDefaultPort;  // a plain name listens on every interface at the default port
  }
  if (hp.host.empty()) {
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(hp.port);
    if (!BindListen(AF_INET6, reinterpret_cast<sockaddr*>(&any6), sizeof any6, backlog, &out->fd, why)) {
      // A taken port is final. Other failures, such as a system without IPv6, get a second try
      // with IPv4 alone. If that works, why still holds the first failure, so callers must go by
      // the return value.
      if (why->status == StatusNameInUse) return false;
      sockaddr_in any4{};
      any4.sin_family = AF_INET;
      any4.sin_addr.s_addr = htonl(INADDR_ANY);
      any4.sin_port = htons(hp.port);
      if (!BindListen(AF_INET, reinterpret_cast<sockaddr*>(&any4), sizeof any4, backlog, &out->fd, why)) return false;
    }
  } else {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    std::string port = std::to_string(hp.port);
    if (::getaddrinfo(hp.host.c_str(), port.c_str(), &hints, &res) != 0 || !res)
      return Fail(why, StatusInvalidName, "Transport error:Invalid address " + name);
    // Only the first address found is bound. The list is freed before the result is tested, so
    // both outcomes release it.
    bool ok = BindListen(res->ai_family, res->ai_addr, res->ai_addrlen, backlog, &out->fd, why);
    ::freeaddrinfo(res);
    if (!ok) return false;
  }
  // The socket is asked for its address because the system may have picked the port, as it does
  // when 0 was requested.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(out->fd.get(), reinterpret_cast<sockaddr*>(&bound), &len);
  out->address = FormatAddress(reinterpret_cast<sockaddr*>(&bound));
  if (hp.host.empty()) {
    // The wildcard address is useless to a partner, so the bound port is joined to a reachable
    // host: port 4000 gives "*host:4000". The family is checked because the IPv4 fallback may have
    // been the one that was bound.
    std::uint16_t port = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                                    : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    std::string address = "*";
    address += ReachableHost();
    address += ':';
    address += std::to_string(port);
    out->address = address;
  }
  return true;
}

// Finishes a non-blocking connect. The socket turns writable on success and on failure alike, so
// SO_ERROR decides which it was.
bool WaitConnected(int fd, int timeoutMs, Failure* why, const std::string& partner) {
  pollfd p{fd, POLLOUT, 0};
  int n;
  do {
    // poll returns at once for 0, so a timeout of 0 or less is passed as -1, which waits without
    // limit. A signal restarts the full timeout.
    n = ::poll(&p, 1, timeoutMs > 0 ? timeoutMs : -1);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return Fail(why, StatusTimedOut, partner + " is down or busy (no answer)");
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (n < 0 || err != 0) return Fail(why, StatusUnreachable, partner + " is down or busy");
  return true;
}

bool ConnectTcp(const std::string& partner, int timeoutMs, UniqueFd* out, Failure* why) {
  HostPort hp;
  if (!ParseHostPort(partner, &hp) || hp.host.empty())
    return Fail(why, StatusInvalidName, "Transport error:Invalid address " + partner);
  addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  std::string port = std::to_string(hp.port);
  if (::getaddrinfo(hp.host.c_str(), port.c_str(), &hints, &res) != 0 || !res)
    return Fail(why, StatusUnreachable, partner + " is down or busy (unknown host)");
  // Stands when no address gets as far as WaitConnected; otherwise the last address waited for
  // decides the status and text.
  Failure last{StatusUnreachable, partner + " is down or busy"};
  // Addresses are tried in turn, each with the full timeout: three silent ones at 5000 ms can take
  // 15 seconds.
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) continue;
    // EINPROGRESS is the usual answer of a non-blocking connect, and the wait below then settles
    // it.
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) continue;
    if (!WaitConnected(fd.get(), timeoutMs, &last, partner)) continue;
    // Blocking mode is restored because ReadExact and WriteExact give up on EAGAIN; left
    // non-blocking, a read would fail whenever no data had arrived yet.
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    SetNoDelay(fd.get());
    *out = std::move(fd);
    ::freeaddrinfo(res);
    return true;
  }
  ::freeaddrinfo(res);
  *why = last;
  return false;
}

// ---- LAN emulation ----

// File name of an endpoint: the name in upper case with everything but letters, digits, "_" and
// "-" written as "%XX", so names compare without case and cannot leave the directory.
std::string EndpointFileName(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Upper(name)) {
    if (std::isalnum(c) || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      // The high four bits give the first digit and the low four the second: a dot is byte 46, so
      // "%2E". "%" is escaped as well, so an escaped name cannot collide with one that was typed
      // that way.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool LanDirFor(Kind kind, std::string* dir, Failure* why) {
  std::string base = LanDirectory();
  if (base.empty()) return Fail(why, StatusNotSupported, "Transport is not ready. (no LAN directory: set DESKWARD_LAN_DIR)");
  ::mkdir(base.c_str(), 0700);
  *dir = base + "/" + SubdirOf(kind);
  // A directory that already exists is no failure. The result of making base goes unchecked
  // because this call fails too if base is missing; parents of base are not created.
  if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST)
    return Fail(why, StatusNotSupported, "Transport is not ready. (LAN directory cannot be made)");
  return true;
}

// Fills a socket address for dir/file. A path beyond sun_path's size is reached through the
// directory's descriptor, which *dirFd keeps open for the call.
bool UnixAddress(const std::string& dir, const std::string& file, sockaddr_un* sa, UniqueFd* dirFd) {
  sa->sun_family = AF_UNIX;
  std::string path = dir + "/" + file;
  // The closing zero needs a byte too, so a path that exactly fills the array is already too long.
  if (path.size() >= sizeof sa->sun_path) {
    dirFd->Reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!*dirFd) return false;
    path = "/proc/self/fd/" + std::to_string(dirFd->get()) + "/" + file;
    // Even the short form can overflow, because escaping triples characters: a name of 47 dots
    // grows to 141 before ".sock".
    if (path.size() >= sizeof sa->sun_path) return false;
  }
  std::memcpy(sa->sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string UniqueLanName() {
  // The process id separates processes and the counter separates listeners within one: process
  // 4660 gets "~1234.0", then "~1234.1".
  static std::atomic<unsigned> counter{0};
  char buf[32];
  std::snprintf(buf, sizeof buf, "~%X.%X", static_cast<unsigned>(::getpid()), counter.fetch_add(1));
  return buf;
}

bool ListenLan(Kind kind, std::string name, int backlog, ListenSocket* out, Failure* why) {
  if (name == ".") name = UniqueLanName();
  if (!ValidLanName(kind, name, why)) return false;
  std::string dir;
  if (!LanDirFor(kind, &dir, why)) return false;
  std::string file = EndpointFileName(name);
  // This lock, not the socket file, decides who holds the name. The kernel drops it when its
  // holder dies, while a socket file stays behind. The lock file is never deleted, since two
  // holders could then lock different files under one name.
  UniqueFd lock(::open((dir + "/" + file + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
  if (!lock) return Fail(why, StatusUnreachable, "Transport error:Listen failed for " + name);
  // Does not wait. Each open has its own lock, so a second listener in this same process is turned
  // away as well.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Fail(why, StatusNameInUse, "Transport error:Name already in use on local machine");
    return Fail(why, StatusUnreachable, "Transport error:Listen failed for " + name);
  }
  // bind fails if the file exists, so a leftover must go first. That is right only with the lock
  // held; earlier, it could remove the file of a live listener.
  std::string sockFile = file + ".sock";
  ::unlink((dir + "/" + sockFile).c_str());  // left by a holder that died
  sockaddr_un sa{};
  // The address may lead through this descriptor, so it has to stay open until bind has used it.
  UniqueFd dirFd;
  if (!UnixAddress(dir, sockFile, &sa, &dirFd)) return Fail(why, StatusInvalidName, "Transport error: Name too long");
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), backlog) != 0)
    return Fail(why, StatusUnreachable, "Transport error:Listen failed for " + name);
  out->fd = std::move(fd);
  // The lock leaves together with the socket, so the name stays taken for as long as the listener
  // is open.
  out->lock = std::move(lock);
  out->socketPath = dir + "/" + sockFile;
  out->address = name;
  return true;
}

bool ConnectLan(Kind kind, std::string partner, int timeoutMs, UniqueFd* out, Failure* why) {
  // ValidLanName refuses a star, so the leading one is dropped first.
  if (!partner.empty() && partner[0] == '*') partner.erase(0, 1);
  if (!ValidLanName(kind, partner, why)) return false;
  std::string dir;
  if (!LanDirFor(kind, &dir, why)) return false;
  sockaddr_un sa{};
  UniqueFd dirFd;
  if (!UnixAddress(dir, EndpointFileName(partner) + ".sock", &sa, &dirFd))
    return Fail(why, StatusInvalidName, "Transport error: Name too long");
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(why, StatusUnreachable, partner + " is down or busy");
  // On Linux the send timeout also limits a Unix-domain connect, which blocks while the listener's
  // backlog is full. It must therefore be set before connecting.
  SetTimeouts(fd.get(), timeoutMs);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // EAGAIN is how that timeout shows up. A missing socket file, or one nobody listens on, fails
    // at once and counts as unreachable.
    if (errno == EAGAIN || errno == ETIMEDOUT) return Fail(why, StatusTimedOut, partner + " is down or busy (no answer)");
    return Fail(why, StatusUnreachable, partner + " is down or busy");
  }
  *out = std::move(fd);
  return true;
}

}  // namespace

// Ignores case but needs the full name with its extension; anything else is Unknown, which Listen
// and Connect refuse.
Kind KindOf(const std::string& transportName) {
  static const struct {
    const char* name;
    Kind kind;
  } table[] = {{"XPTCP.DLL", Kind::Tcp},   {"XPTCPS.DLL", Kind::Tcp}, {"XPNBIOS.DLL", Kind::NetBios},
               {"XPIPX.DLL", Kind::Ipx},   {"XPSPX.DLL", Kind::Spx},  {"XPNWARE.DLL", Kind::NetWare},
               {"XPFTP.DLL", Kind::Ftp}};
  for (const auto& row : table)
    if (::strcasecmp(row.name, transportName.c_str()) == 0) return row.kind;
  return Kind::Unknown;
}

bool IsLan(Kind kind) { return kind != Kind::Tcp && kind != Kind::Unknown; }

// A variable that is set but empty counts as not set. An empty result makes LanDirFor report that
// the transport is not supported.
std::string LanDirectory() {
  const char* env = std::getenv("DESKWARD_LAN_DIR");
  if (env && *env) return env;
  std::string root = win::StationRoot();
  return root.empty() ? std::string() : root + "/lan";
}

bool ValidLanName(Kind kind, const std::string& name, Failure* why) {
  // Connect has checked for an empty name, but "*" becomes empty once ConnectLan drops its star.
  if (name.empty()) return Fail(why, StatusInvalidName, "Transport error:The network name must not be empty");
  if (name.size() > MaxNameLength(kind)) return Fail(why, StatusInvalidName, "Transport error: Name too long");
  for (unsigned char c : name) {
    bool bad = RefusedInAnyName(c);
    // NetBios names may contain spaces and these marks; for the other kinds they are refused.
    if (kind != Kind::NetBios && (c == ' ' || c == '/' || c == ':' || c == ',' || c == ';')) bad = true;
    if (bad) return Fail(why, StatusInvalidName, "Transport error:Invalid name " + name);
  }
  return true;
}

bool Listen(Kind kind, const std::string& name, int backlog, ListenSocket* out, Failure* why) {
  if (kind == Kind::Unknown) return Fail(why, StatusNotSupported, "Transport Error:Invalid transport type");
  if (name.empty()) return Fail(why, StatusInvalidName, "Transport error:The network name must not be empty");
  return kind == Kind::Tcp ? ListenTcp(name, backlog, out, why) : ListenLan(kind, name, backlog, out, why);
}

void CloseListener(ListenSocket* sock) {
  // The socket file goes while the name lock is still held, so a new holder never loses its own.
  if (!sock->socketPath.empty()) ::unlink(sock->socketPath.c_str());
  // Cleared so that a second call does not delete a socket file that a later holder of the name
  // has made.
  sock->socketPath.clear();
  sock->fd.Reset();
  sock->lock.Reset();
}

bool Connect(Kind kind, const std::string& partner, int timeoutMs, UniqueFd* out, Failure* why) {
  if (kind == Kind::Unknown) return Fail(why, StatusNotSupported, "Transport Error:Invalid transport type");
  if (partner.empty()) return Fail(why, StatusInvalidName, "Transport error:The network name must not be empty");
  if (kind == Kind::Tcp) {
    if (!ConnectTcp(partner, timeoutMs, out, why)) return false;
    // The connect itself was limited by WaitConnected; these limits cover the reads and writes
    // that follow.
    SetTimeouts(out->get(), timeoutMs);
    return true;
  }
  return ConnectLan(kind, partner, timeoutMs, out, why);
}

// Switches off Nagle's algorithm, so a small write goes out without waiting for earlier data to be
// acknowledged.
void SetNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void SetTimeouts(int fd, int timeoutMs) {
  timeval tv{};
  // 2500 ms becomes 2 seconds and 500000 microseconds; 0 means no limit. The limit holds for one
  // recv or send call, so a partner sending byte by byte can stretch ReadExact far beyond it.
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool ReadExact(int fd, void* buf, std::size_t n, bool* timedOut) {
  *timedOut = false;
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::recv(fd, static_cast<char*>(buf) + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    // On a blocking socket this error means the receive timeout ran out.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) *timedOut = true;
    // 0 means the partner closed its side, which leaves timedOut false. Bytes already read are not
    // counted for the caller, so the stream cannot be resumed after a failure.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteExact(int fd, const void* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // Without MSG_NOSIGNAL, writing to a connection the partner has closed raises SIGPIPE, which
    // by default ends the process. send may take only part of the data, hence the loop.
    ssize_t put = ::send(fd, static_cast<const char*>(buf) + done, n - done, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Gives the host without star or port, so all connections from one address compare equal. The
// result is empty for a Unix-domain socket or when the partner is already gone.
std::string PeerHost(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  char host[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, host, sizeof host);
  } else if (peer.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&peer);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof host);
    else ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  }
  return host;
}

std::string PeerText(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) return FormatAddress(reinterpret_cast<sockaddr*>(&peer));
  // ConnectLan does not bind its socket, so a LAN partner has no address to show.
  return "lan";
}

}  // namespace transport::net
