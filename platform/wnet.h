// Network connections (WNet) over the shares that station.ini lists, and volume information.
//
// A share is a UNC name with a host directory and optional credentials ([Shares] of
// station.ini). A connection ties a drive letter (or no device) to a share or a server; the
// connections of a station are kept in its root (connections.txt), so every process of the
// station sees them. A connected letter is a DRIVE_REMOTE drive whose paths resolve to the
// share's host directory. Error numbers are the ones Windows gives; docs/network.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace win {

enum : DWORD { RESOURCE_CONNECTED = 1, RESOURCE_GLOBALNET = 2, RESOURCE_REMEMBERED = 3 };
enum : DWORD { RESOURCETYPE_ANY = 0, RESOURCETYPE_DISK = 1, RESOURCETYPE_PRINT = 2 };
enum : DWORD { RESOURCEUSAGE_CONNECTABLE = 1, RESOURCEUSAGE_CONTAINER = 2 };
enum : DWORD {
  RESOURCEDISPLAYTYPE_GENERIC = 0,
  RESOURCEDISPLAYTYPE_DOMAIN = 1,
  RESOURCEDISPLAYTYPE_SERVER = 2,
  RESOURCEDISPLAYTYPE_SHARE = 3,
};
enum : DWORD { CONNECT_UPDATE_PROFILE = 1 };

// WNet errors beyond those of platform/error.h.
enum : DWORD {
  ERROR_SESSION_CREDENTIAL_CONFLICT = 1219,
  ERROR_OPEN_FILES = 2401,
  ERROR_DEVICE_IN_USE = 2404,
};

struct NETRESOURCE {
  DWORD dwScope = 0;
  DWORD dwType = RESOURCETYPE_DISK;
  DWORD dwDisplayType = RESOURCEDISPLAYTYPE_GENERIC;
  DWORD dwUsage = 0;
  std::string lpLocalName;   // "Z:" or empty for a connection without a device
  std::string lpRemoteName;  // "\\SERVER\SHARE" or "\\SERVER"
  std::string lpComment;
  std::string lpProvider;
};

// The name of the station's network provider, as WNet results carry it.
constexpr const char* kStationNetworkProvider = "Station Network";

// Connects resource.lpLocalName ("Z:", or empty for no device) to resource.lpRemoteName.
// A drive letter takes a share (\\SERVER\SHARE); a connection without a device takes a share or
// a server (\\SERVER, a session with it). userName null: the calling thread's account;
// password null: that account's own logon (accepted only for its own name).
// Results: NO_ERROR (0); ERROR_ALREADY_ASSIGNED (85) for a letter that is a drive already or a
// remote name already connected without a device; ERROR_BAD_DEVICE (1200) for a local name
// that is no drive letter; ERROR_BAD_NETPATH (53) for a server the station does not have;
// ERROR_BAD_NET_NAME (67) for an unknown share, or a drive letter given a server or a
// directory below a share; ERROR_LOGON_FAILURE (1326) for a user the share does not know;
// ERROR_INVALID_PASSWORD (86) for a wrong password; ERROR_NOT_READY (21) without a station;
// ERROR_CANTWRITE (1013) when the connection cannot be stored. The last error is set too.
DWORD WNetAddConnection2A(const NETRESOURCE& resource, const char* password, const char* userName, DWORD flags);

// The remote name of a connected letter ("Z:" or "Z"). ERROR_NOT_CONNECTED (2250) for a drive
// that is not a network connection; ERROR_BAD_DEVICE (1200) for no drive letter; ERROR_MORE_DATA
// (234) with *length set to the size needed (name and terminator) when *length is smaller.
DWORD WNetGetConnectionA(const std::string& localName, std::string* remoteName, DWORD* length);

// Cancels the connection of a letter ("Z:") or the one without a device of a remote name.
// Without force the current directory's drive is ERROR_DEVICE_IN_USE (2404). ERROR_NOT_CONNECTED
// (2250) when there is no such connection.
DWORD WNetCancelConnection2A(const std::string& name, DWORD flags, bool force);

// An open enumeration: the resources are taken when it opens. Move-only.
class WNetEnumHandle {
 public:
  WNetEnumHandle() = default;
  WNetEnumHandle(WNetEnumHandle&& other) noexcept { *this = std::move(other); }
  WNetEnumHandle& operator=(WNetEnumHandle&& other) noexcept {
    m_entries = std::move(other.m_entries);
    m_next = other.m_next;
    m_open = other.m_open;
    other.m_entries.clear();
    other.m_next = 0;
    other.m_open = false;
    return *this;
  }
  WNetEnumHandle(const WNetEnumHandle&) = delete;
  WNetEnumHandle& operator=(const WNetEnumHandle&) = delete;
  explicit operator bool() const { return m_open; }

 private:
  friend DWORD WNetOpenEnum(DWORD, DWORD, DWORD, const NETRESOURCE*, WNetEnumHandle*);
  friend DWORD WNetEnumResource(WNetEnumHandle*, DWORD*, std::vector<NETRESOURCE>*);
  friend DWORD WNetCloseEnum(WNetEnumHandle*);
  std::vector<NETRESOURCE> m_entries;
  size_t m_next = 0;
  bool m_open = false;
};

// RESOURCE_CONNECTED: the station's drive connections. RESOURCE_GLOBALNET with a container
// whose lpRemoteName is \\SERVER: the server's shares (with no container: the servers). A server
// whose shares need credentials is enumerated only by their user or once the station holds a
// connection to it: else ERROR_ACCESS_DENIED (5). ERROR_BAD_NETPATH (53) for an unknown server,
// ERROR_INVALID_PARAMETER (87) for another scope.
DWORD WNetOpenEnum(DWORD scope, DWORD type, DWORD usage, const NETRESOURCE* container, WNetEnumHandle* handle);
// Up to *count resources (0xFFFFFFFF: all that are left) appended to *out, *count set to their
// number; ERROR_NO_MORE_ITEMS (259) when none is left; ERROR_INVALID_HANDLE (6) when not open.
DWORD WNetEnumResource(WNetEnumHandle* handle, DWORD* count, std::vector<NETRESOURCE>* out);
DWORD WNetCloseEnum(WNetEnumHandle* handle);

// Volume facts of a root ("C:\", "Z:\" or "\\SERVER\SHARE\"); a null pointer skips a field.
// The volume name is the drive's label (a share: its name upper-cased), the serial a stable
// number of the station and root, components up to 255 characters, file system "NTFS" on NT and
// "FAT" on the 95 family. False with the last error: ERROR_PATH_NOT_FOUND (3) for a drive the
// station does not have, ERROR_BAD_NETPATH (53) for a share or connection whose directory is
// gone, ERROR_INVALID_NAME (123) for a path that is no root.
bool GetVolumeInformationA(const std::string& root, std::string* volumeName, DWORD* serialNumber,
                           DWORD* maxComponentLength, DWORD* fileSystemFlags, std::string* fileSystemName);

}  // namespace win
