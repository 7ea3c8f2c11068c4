// RunManagerMethod: one method of the manager's batch object over a link endpoint, and the waits
// between attempts when the manager answers busy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "transport/remote.h"

namespace agent {

// The manager's batch object.
inline constexpr const char* kManagerBatchObject = "Vantorix.NAS_Batch";

// An endpoint to the manager kept between calls: the agent's own link or a caller's private one.
struct ManagerEndpoint {
  std::unique_ptr<CRemote> remote;
};

// The server part of a network path: the text after its first two characters up to the next
// "\" (all of the rest when there is none). Empty for a text of two characters or fewer.
std::string ServerPartOf(const std::string& path);

// The partner a manager call goes to: the server of the running script's remote source, or the
// manager's network address when that server is the one the run started with.
std::string ManagerPartner();

// When the holder has no endpoint, makes one with the agent's transport type, dials the
// OverridePhoneNumber connection and connects to ManagerPartner(). Then, when the endpoint's
// status is 0, identifies with the fixed link password and runs object.method(arguments).
// Returns the endpoint's status (also 14 when none could be made); the caller reads m_reply.
std::uint16_t RunManagerMethod(ManagerEndpoint& holder, const std::string& object, const std::string& method,
                               const std::string& arguments);

// Destroys the holder's endpoint and hangs up (or releases) the dial-up connection it used.
// Nothing happens when there is none.
void DropManagerEndpoint(ManagerEndpoint& holder, bool hangUp);

// Waits about seconds × (1000 + r) milliseconds, r one random number from 0 to 99, in steps of
// one second; ends early when EndRetryWait is called (the manager announced itself).
void WaitRetry(unsigned seconds);
// Ends a WaitRetry in progress; the transport event callback calls it for events 38 and 59.
void EndRetryWait();

// Test seam: replaces the waiting of WaitRetry (the seconds asked for are passed); an empty
// function restores the real wait. Retry waits are minutes long, tests cannot sit through them.
void SetRetryWaiter(std::function<void(unsigned seconds)> waiter);

}  // namespace agent
