// Sockets of the transports: TCP for XPTCP.DLL and XPTCPS.DLL, named AF_UNIX endpoints in a site
// directory (the LAN emulation) for the NetBIOS, IPX, SPX, NetWare and FTP transport names.
#pragma once

#include <cstdint>
#include <string>

namespace transport::net {

// A file descriptor closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : m_fd(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }
  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int m_fd = -1;
};

enum class Kind { Unknown, Tcp, NetBios, Ipx, Spx, NetWare, Ftp };

// The transport of a module name ("XPTCP.DLL", ...), compared without case.
Kind KindOf(const std::string& transportName);
bool IsLan(Kind kind);

// Outcome of a socket step: a status of remote_status.h and a reply text.
struct Failure {
  std::uint8_t status = 0;
  std::string text;
};

// Default TCP port of a name without one.
constexpr std::uint16_t kDefaultPort = 7417;

// The directory of the LAN emulation: $DESKWARD_LAN_DIR, else "lan" in the station root; empty
// when neither is set.
std::string LanDirectory();

// Checks a LAN endpoint name against the limits of its transport; false with status 7 and a text.
bool ValidLanName(Kind kind, const std::string& name, Failure* why);

// A listening socket. For the LAN transports, m_lock holds the name: a lock on "<name>.lock"
// taken for the listener's life, so a second live holder sees "name in use" (8) and a dead
// holder's socket file is replaced.
struct ListenSocket {
  UniqueFd fd;
  UniqueFd lock;
  std::string socketPath;  // LAN only: unlinked when the listener ends
  std::string address;     // what GetAddress reports
};

// Opens a listener under name. TCP names: "." (any port), "host:port", "[v6]:port", ":port",
// an optional leading "*", or a plain name (all interfaces, default port). Failures: 7 invalid
// name (also a name with a control character, "\", "*" or "?", refused by every transport),
// 8 in use, 1 other socket errors, 14 unknown transport.
bool Listen(Kind kind, const std::string& name, int backlog, ListenSocket* out, Failure* why);
void CloseListener(ListenSocket* sock);

// Connects to a partner name or address within timeoutMs. Failures: 7 invalid address,
// 1 unreachable, 13 timed out.
bool Connect(Kind kind, const std::string& partner, int timeoutMs, UniqueFd* out, Failure* why);

// Small frames leave at once (no Nagle delay); a no-op on LAN sockets.
void SetNoDelay(int fd);

// Send and receive time-outs of a connected socket (0: none).
void SetTimeouts(int fd, int timeoutMs);

// Reads or writes exactly n bytes on a plain socket; false on end of stream, error or time-out
// (*timedOut tells which).
bool ReadExact(int fd, void* buf, std::size_t n, bool* timedOut);
bool WriteExact(int fd, const void* buf, std::size_t n);

// Textual peer address of a connected socket, for handlers and records.
std::string PeerText(int fd);
// The peer's address alone ("127.0.0.1", "::1"; an IPv4-mapped address as IPv4), without the
// port: what the listener counts partners by. Empty for a socket that is not TCP.
std::string PeerHost(int fd);

}  // namespace transport::net
