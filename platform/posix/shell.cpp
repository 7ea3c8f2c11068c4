// Shell folders from the station's registry, security identifiers, WinSock over the host's
// resolver, and the VINES client looked up as a module.
#include "platform/shell.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <limits.h>

#include "platform/faults.h"
#include "platform/filesys.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/station.h"
#include "platform/sysinfo.h"

namespace win {

namespace {

// Answers questions about the station's user and host: folder paths come from the registry through
// a table, security identifiers are converted between text and bytes, and host names and addresses
// come from the host's resolver. The WinSock calls work only between WSAStartup and WSACleanup,
// which share a counter, and they leave their error code in a per-thread variable. The shell and
// SID functions use the ordinary last error instead. WinSockHostName and WinSockHostAddress make
// the whole startup, lookup and cleanup sequence themselves.
constexpr const char* kShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Ties a folder number to the name of its registry value; common selects the machine's hive
// instead of the user's.
struct FolderName {
  int csidl;
  const char* value;
  bool common;
};

const FolderName kFolders[] = {
    {CSIDL_PROGRAMS, "Programs", false},
    {CSIDL_PERSONAL, "Personal", false},
    {CSIDL_FAVORITES, "Favorites", false},
    {CSIDL_STARTUP, "Startup", false},
    {CSIDL_RECENT, "Recent", false},
    {CSIDL_SENDTO, "SendTo", false},
    {CSIDL_STARTMENU, "Start Menu", false},
    {CSIDL_DESKTOPDIRECTORY, "Desktop", false},
    {CSIDL_TEMPLATES, "Templates", false},
    {CSIDL_APPDATA, "AppData", false},
    {CSIDL_COMMON_STARTMENU, "Common Start Menu", true},
    {CSIDL_COMMON_PROGRAMS, "Common Programs", true},
    {CSIDL_COMMON_STARTUP, "Common Startup", true},
    {CSIDL_COMMON_DESKTOPDIRECTORY, "Common Desktop", true},
};

// Makes every missing directory of a DOS path, as the shell does for create.
bool MakeDirectories(const std::string& dos) {
  if (GetFileAttributes(dos) != INVALID_FILE_ATTRIBUTES) return true;
  size_t cut = dos.find_last_of('\\');
  // Parents come first. For C:\A\B the cut is at 4, so C:\A is made before it; there the cut is 2,
  // which ends the recursion before the drive root.
  if (cut != std::string::npos && cut > 2 && !MakeDirectories(dos.substr(0, cut))) return false;
  // Another process may make the directory after the test above, so finding it already there
  // counts as success.
  return CreateDirectory(dos) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// The number of WSAStartup calls not yet cleaned up, and the last error of the layer.
std::atomic<int> g_winsockStarted{0};
// Kept per thread, so a failure on one thread does not replace the code another is about to read.
thread_local int t_wsaError = 0;

int WsaFail(int code) {
  t_wsaError = code;
  return SOCKET_ERROR;
}

bool WsaFalse(int code) {
  t_wsaError = code;
  return false;
}

// Takes plain decimal digits, with no sign or blanks. The limit is tested after each digit: with
// 255, "256" goes 2, 25, 256 and fails. The largest limit used here has 48 bits, so v * 10 cannot
// overflow before the test. On failure out is left alone.
bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > limit) return false;
  }
  *out = v;
  return true;
}

bool Invalid() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

bool SHGetSpecialFolderPathA(std::string* path, int csidl, bool create) {
  // Cleared first, so the caller gets an empty path with every failure.
  path->clear();
  const FolderName* folder = nullptr;
  for (const FolderName& f : kFolders) {
    if (f.csidl == csidl) folder = &f;
  }
  if (!folder) return Invalid();
  RegKey key;
  LONG rc = RegOpenKeyEx(folder->common ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kShellFoldersKey, 0, KEY_READ,
                         key.put());
  std::string value;
  if (rc == ERROR_SUCCESS) rc = RegQueryString(key.get(), folder->value, &value);
  // An empty value counts as a missing one; otherwise the call would succeed with no path.
  if (rc == ERROR_SUCCESS && value.empty()) rc = ERROR_FILE_NOT_FOUND;
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return false;
  }
  if (create && !MakeDirectories(value)) return false;
  *path = value;
  return true;
}

bool GetProcessTokenUser(std::string* account, std::vector<BYTE>* sid) {
  const StationConfig* st = Station();
  if (!st) {
    SetLastError(ERROR_NOT_READY);
    return false;
  }
  *account = st->userName;
  // The SID is made as text first, which leaves the byte layout to one function.
  return ConvertStringSidToSidA(AccountSid(st->userName), sid);
}

bool ConvertStringSidToSidA(const std::string& text, std::vector<BYTE>* sid) {
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return Invalid();
  std::vector<std::string> parts;
  size_t start = 2;
  // "S-1-5-21" splits into 1, 5 and 21. Two dashes in a row give an empty part, which ParseNumber
  // rejects later.
  while (true) {
    size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  std::uint64_t revision = 0, authority = 0;
  // Revision, authority, then one to fifteen sub-authorities.
  if (parts.size() < 3 || parts.size() > 17 || !ParseNumber(parts[0], 255, &revision) || revision != 1 ||
      !ParseNumber(parts[1], 0xFFFFFFFFFFFFull, &authority)) {
    return Invalid();
  }
  // The second byte is the number of sub-authorities, which is the parts less revision and
  // authority. S-1-5-21 becomes 01 01, 00 00 00 00 00 05, 15 00 00 00.
  std::vector<BYTE> out = {static_cast<BYTE>(revision), static_cast<BYTE>(parts.size() - 2)};
  // The authority is stored in six bytes with the highest first, while the sub-authorities below
  // are stored lowest first.
  for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<BYTE>(authority >> shift));
  for (size_t i = 2; i < parts.size(); ++i) {
    std::uint64_t sub = 0;
    if (!ParseNumber(parts[i], 0xFFFFFFFFu, &sub)) return Invalid();
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<BYTE>(sub >> shift));
  }
  *sid = std::move(out);
  return true;
}

bool ConvertSidToStringSidA(const std::vector<BYTE>& sid, std::string* text) {
  // The size is tested before the bytes are read, and it must match the count exactly: 8 bytes of
  // header and 4 for each sub-authority, so 12 for one.
  if (sid.size() < 8 || sid[0] != 1 || sid.size() != 8u + 4u * sid[1] || sid[1] == 0) return Invalid();
  std::uint64_t authority = 0;
  for (size_t i = 2; i < 8; ++i) authority = (authority << 8) | sid[i];
  std::string out = "S-1-" + std::to_string(authority);
  for (size_t i = 8; i < sid.size(); i += 4) {
    // Widened before shifting, because a BYTE is promoted to signed int and a value of 0x80 or
    // more shifted by 24 would not fit.
    std::uint32_t sub = static_cast<std::uint32_t>(sid[i]) | (static_cast<std::uint32_t>(sid[i + 1]) << 8) |
                        (static_cast<std::uint32_t>(sid[i + 2]) << 16) | (static_cast<std::uint32_t>(sid[i + 3]) << 24);
    out += "-" + std::to_string(sub);
  }
  *text = std::move(out);
  return true;
}

int WSAStartup(WORD versionRequested, WSADATA* data) {
  // Startup returns its error code directly and leaves the thread's WinSock error as it was.
  if (faults::Fires("LoadLibrary", "WSOCK32.DLL")) return WSASYSNOTREADY;
  // The major version is in the low byte: 0x0001 asks for 1.0 and is refused, while 0x0002 asks
  // for 2.0 and is answered with 1.1.
  BYTE major = static_cast<BYTE>(versionRequested & 0xFF), minor = static_cast<BYTE>(versionRequested >> 8);
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  data->wVersion = MakeWord(1, 1);
  data->wHighVersion = MakeWord(1, 1);
  data->szDescription = "Station WinSock 1.1";
  ++g_winsockStarted;
  return 0;
}

int WSACleanup() {
  // A failed exchange reloads started, so the count never drops below zero when threads race.
  // After a successful one started still holds the old, positive count, which selects the return
  // of 0.
  int started = g_winsockStarted.load();
  while (started > 0 && !g_winsockStarted.compare_exchange_weak(started, started - 1)) {
  }
  return started > 0 ? 0 : WsaFail(WSANOTINITIALISED);
}

int WSAGetLastError() { return t_wsaError; }

int gethostname(std::string* name, int namelen) {
  if (g_winsockStarted.load() <= 0) return WsaFail(WSANOTINITIALISED);
  // One byte more than gethostname may fill, so the zero at the end terminates a name of full
  // length.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return WsaFail(WSAEFAULT);
  std::string host = buffer;
  // The length includes the terminator: a host named "ab" needs a namelen of 3.
  if (namelen <= 0 || host.size() + 1 > static_cast<size_t>(namelen)) return WsaFail(WSAEFAULT);
  *name = host;
  return 0;
}

bool gethostbyname(const std::string& name, HOSTENT* host) {
  if (g_winsockStarted.load() <= 0) return WsaFalse(WSANOTINITIALISED);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return WsaFalse(WSAHOST_NOT_FOUND);
  HOSTENT out;
  // Copied, because the canonical name belongs to the list that freeaddrinfo releases.
  out.h_name = found->ai_canonname ? found->ai_canonname : name;
  for (addrinfo* a = found; a; a = a->ai_next) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    std::array<BYTE, 4> address;
    std::memcpy(address.data(), &in->sin_addr, 4);
    // Keeps each address once, in the resolver's order, so the first entry stays the one
    // WinSockHostAddress uses.
    bool seen = false;
    for (const auto& known : out.h_addr_list) seen = seen || known == address;
    if (!seen) out.h_addr_list.push_back(address);
  }
  ::freeaddrinfo(found);
  *host = std::move(out);
  return true;
}

std::string inet_ntoa(const std::array<BYTE, 4>& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
         std::to_string(address[3]);
}

std::string WinSockHostName() {
  WSADATA data;
  if (WSAStartup(MakeWord(1, 1), &data) != 0) return std::string();
  std::string name;
  if (gethostname(&name, 256) != 0) name.clear();
  WSACleanup();
  return name;
}

std::string WinSockHostAddress() {
  WSADATA data;
  if (WSAStartup(MakeWord(1, 1), &data) != 0) return std::string();
  std::string name, address;
  HOSTENT host;
  // The cleanup below runs whether or not these lookups succeed, which keeps the startup count
  // balanced.
  if (gethostname(&name, 256) == 0 && gethostbyname(name, &host) && !host.h_addr_list.empty())
    address = inet_ntoa(host.h_addr_list[0]);
  WSACleanup();
  return address;
}

std::string GetVinesUserName() {
  // Quiet mode covers the load alone, as the module may well be absent; the earlier mode is put
  // back before the result is tested.
  unsigned previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE library = LoadLibrary("vnsapi32.dll");
  SetErrorMode(previous);
  if (!library) return std::string();
  std::string name;
  if (auto proc = reinterpret_cast<VnsGetUserNameProc>(GetProcAddress(library, "VNSGETUSERNAME"))) {
    // The procedure is given no length. The zeroed buffer and the forced last byte let the copy
    // into name stop within it.
    char buffer[260] = {};
    proc(buffer);
    buffer[sizeof buffer - 1] = '\0';
    name = buffer;
  }
  FreeLibrary(library);
  return name;
}

}  // namespace win
