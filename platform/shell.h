// The shell and account pieces of the station: shell folders, the process account's security
// identifier, the WinSock 1.1 layer ("WSOCK32.DLL", built into the platform) and the VINES
// client, which a station does not have unless a module "vnsapi32.dll" is installed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace win {

using WORD = std::uint16_t;
using BYTE = std::uint8_t;

// The shell folders the station names (values of "Explorer\Shell Folders").
enum : int {
  CSIDL_PROGRAMS = 0x0002,
  CSIDL_PERSONAL = 0x0005,
  CSIDL_FAVORITES = 0x0006,
  CSIDL_STARTUP = 0x0007,
  CSIDL_RECENT = 0x0008,
  CSIDL_SENDTO = 0x0009,
  CSIDL_STARTMENU = 0x000B,
  CSIDL_DESKTOPDIRECTORY = 0x0010,
  CSIDL_TEMPLATES = 0x0015,
  CSIDL_COMMON_STARTMENU = 0x0016,
  CSIDL_COMMON_PROGRAMS = 0x0017,
  CSIDL_COMMON_STARTUP = 0x0018,
  CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019,
  CSIDL_APPDATA = 0x001A,
};

// The folder of the calling thread's account (HKEY_CURRENT_USER, so an impersonated account's
// own) or, for the common folders, of all users (HKEY_LOCAL_MACHINE, NT only), as `station init`
// wrote it. With create the directory is made when missing. False, *path emptied, when the shell
// cannot name the folder: ERROR_FILE_NOT_FOUND (2) when the value is missing, ERROR_INVALID_PARAMETER
// (87) for a folder the station does not know; create's own errors when the directory cannot be made.
bool SHGetSpecialFolderPathA(std::string* path, int csidl, bool create);

// The account the process runs as (its token user): UserName of station.ini. Impersonation
// changes the thread's account (GetUserName, platform/sysinfo.h), never this one. *sid gets the
// binary form of its security identifier (AccountSid). False with ERROR_NOT_READY without a station.
bool GetProcessTokenUser(std::string* account, std::vector<BYTE>* sid);

// Security identifiers between their text ("S-1-5-21-...") and binary forms (revision, count of
// sub-authorities, 48-bit authority high byte first, sub-authorities of 32 bits low byte first).
// False with ERROR_INVALID_PARAMETER (87) for a text or binary that is no identifier.
bool ConvertStringSidToSidA(const std::string& text, std::vector<BYTE>* sid);
bool ConvertSidToStringSidA(const std::vector<BYTE>& sid, std::string* text);

// WinSock 1.1. WSAStartup loads the layer: 0, or WSASYSNOTREADY (10091) when "WSOCK32.DLL"
// cannot be loaded (fault "LoadLibrary" on that name), WSAVERNOTSUPPORTED (10092) for a version
// below 1.1. Every other call needs a started layer (else WSANOTINITIALISED, 10093, from
// WSAGetLastError).
enum : int {
  WSASYSNOTREADY = 10091,
  WSAVERNOTSUPPORTED = 10092,
  WSANOTINITIALISED = 10093,
  WSAHOST_NOT_FOUND = 11001,
  WSAEFAULT = 10014,
  SOCKET_ERROR = -1,
};

struct WSADATA {
  WORD wVersion = 0;
  WORD wHighVersion = 0;
  std::string szDescription;
};

struct HOSTENT {
  std::string h_name;
  std::vector<std::array<BYTE, 4>> h_addr_list;  // IPv4 addresses, in the resolver's order
};

constexpr WORD MakeWord(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();

// The host's standard name (the real one, not the station's computer name), cut to fit namelen
// bytes with its terminator: SOCKET_ERROR with WSAEFAULT when it does not fit.
int gethostname(std::string* name, int namelen);
// The IPv4 addresses of a host name; false with WSAHOST_NOT_FOUND when it has none.
bool gethostbyname(const std::string& name, HOSTENT* host);
// Dotted form, "192.168.1.7".
std::string inet_ntoa(const std::array<BYTE, 4>& address);

// The host name and its first address in dotted form, as the variables IPHOSTNAME and IPADDRESS
// give them: the layer is started for version 1.1 and cleaned up again; empty when it cannot be
// loaded or a call fails.
std::string WinSockHostName();
std::string WinSockHostAddress();

// The VINES user name: "vnsapi32.dll" is loaded with the file-error boxes suppressed and its
// VNSGETUSERNAME called into a 260-byte buffer; empty when the library is absent (a station has
// none unless a module of that name is installed).
using VnsGetUserNameProc = int (*)(char* buffer);
std::string GetVinesUserName();

}  // namespace win
