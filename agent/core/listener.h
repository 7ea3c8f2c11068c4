// The agent's listening endpoint: who holds it, how it is named and opened. The event thread may
// replace or end it while the work thread uses it, so users take a counted reference each time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "transport/remote.h"

namespace agent {

class ListenerHolder {
 public:
  // The current listener (null when none); the endpoint stays alive while the copy is held.
  std::shared_ptr<CRemote> Get() const;
  // Replaces the listener (null: none). The old one is destroyed when its last user lets go.
  void Set(std::shared_ptr<CRemote> listener);
  void Reset() { Set(nullptr); }
  // True when endpoint is the current listener.
  bool Is(const CRemote* endpoint) const;

 private:
  mutable std::mutex m_lock;  // held only to copy or swap the reference, never around a use
  std::shared_ptr<CRemote> m_listener;
};

ListenerHolder& TheListener();

// Tries before giving a name up; the counter's digits never pass eight, so "8 - d" stays >= 0.
inline constexpr unsigned kMaxListenerNameTries = 100;
inline constexpr std::uint32_t kMaxUniqueNameCounter = 100000000;

// The node name; for the NetBIOS transport "_" and its first 15 characters.
std::string ListenerName(const std::string& transportType, const std::string& nodeName);

// The first (8 - d) characters of the network name followed by counter (d digits).
std::string UniqueListenerName(const std::string& networkName, std::uint32_t counter);

struct SecuritySettings;
// Hands the locked directories and the transport flags to a listener.
void ApplySecurity(CRemote& listener, const SecuritySettings& security);

// A listener for the transport under name (mode 6; callback may be null), with the security
// settings' locks and flags applied.
std::shared_ptr<CRemote> MakeListener(const std::string& transportType, const std::string& name, EventCallback callback);

// Creates the agent's listener under the node name, then under unique names while the name is
// in use (8), then under "." when the name is invalid (7). A listener with any other status is
// kept. False, after logging 4024, when every name tried was in use.
bool OpenListener();

}  // namespace agent
