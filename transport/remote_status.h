// The status values an endpoint leaves in m_status, and the bytes the wire carries for them.
#pragma once

#include <cstdint>

namespace transport {

// Outcome of the last operation of an endpoint. The agent acts on 0, 2, 9, 7 and 8; every other
// non-zero value is a failure whose text is in m_reply.
enum RemoteStatus : std::uint8_t {
  StatusOk = 0,
  StatusUnreachable = 1,      // partner not found, connection refused or lost
  StatusBusy = 2,             // partner busy: hang up, wait, retry
  StatusNotConnected = 3,     // operation on an endpoint that has no partner
  StatusRefused = 4,          // partner refused the request (method failed, not served)
  StatusEventRefused = 5,     // the station's event callback refused the event
  StatusBadPassword = 6,      // operation password matches none of the partner's passwords
  StatusInvalidName = 7,      // invalid listener name or partner address
  StatusNameInUse = 8,        // listener name held by a live endpoint
  StatusTryLater = 9,         // partner cannot serve the fetch now; retry sooner than for 2
  StatusRemoteFileError = 10, // file operation failed at the partner
  StatusProtocolError = 11,   // malformed, oversized or unexpected frame
  StatusSecurityFailure = 12, // TLS handshake failed (wrong or missing site key)
  StatusTimedOut = 13,        // partner stopped answering within the time-out
  StatusNotSupported = 14,    // operation or transport not available
  StatusLocalFileError = 15,  // local file could not be read or written
  StatusSecurityViolation = 16, // path locked, network drive disabled, or outside the served root
  StatusCancelled = 17,       // the progress callback asked to stop
};

}  // namespace transport
