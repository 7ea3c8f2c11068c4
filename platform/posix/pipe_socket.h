// Private to the POSIX family: the AF_UNIX SOCK_SEQPACKET sockets under the station root that
// carry named pipes (pipes/) and top-level windows (windows/).
#pragma once

#include <string>

namespace win::detail {

// A name of any characters as a short file name: 16 hex digits of a hash of its upper-cased form.
std::string HashedName(const std::string& name);

// A listening socket bound at hostPath (an old file there is removed first); -1 with errno.
int ListenSeqPacket(const std::string& hostPath);

// A socket connected to the one listening at hostPath; -1 with errno (ENOENT, ECONNREFUSED ...).
int ConnectSeqPacket(const std::string& hostPath);

// One message, retried over EINTR; false with errno.
bool SendMessageBytes(int fd, const std::string& bytes);

// The next whole message into *bytes; false at the end of the connection or on an error.
bool ReceiveMessageBytes(int fd, std::string* bytes);

// Waits until fd can be read (or has ended); false after timeoutMs (-1: no limit).
bool WaitReadable(int fd, int timeoutMs);

}  // namespace win::detail
