// The listener holder, its names and OpenListener.
#include "agent/core/listener.h"


#include "agent/core/transport_events.h"
#include "agent/core/work_state.h"
#include "agent/log/agent_log.h"
#include "agent/setup/security_settings.h"
#include "agent/state/agent_settings.h"

namespace agent {

std::shared_ptr<CRemote> ListenerHolder::Get() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_listener;
}

void ListenerHolder::Set(std::shared_ptr<CRemote> listener) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_listener.swap(listener);
  }
  // The old listener, when this was its last user, is destroyed here, outside the lock: its
  // destructor waits for its event thread, which may itself be setting the holder.
}

bool ListenerHolder::Is(const CRemote* endpoint) const { return Get().get() == endpoint; }

ListenerHolder& TheListener() {
  static ListenerHolder holder;
  return holder;
}

std::string ListenerName(const std::string& transportType, const std::string& nodeName) {
  // Searched with case, as the transport names are written.
  if (transportType.find("XPNBIOS") != std::string::npos) return "_" + nodeName.substr(0, 15);
  return nodeName;
}

std::string UniqueListenerName(const std::string& networkName, std::uint32_t counter) {
  const std::string digits = std::to_string(counter);
  const size_t keep = digits.size() < 8 ? 8 - digits.size() : 0;
  return networkName.substr(0, keep) + digits;
}

void ApplySecurity(CRemote& listener, const SecuritySettings& security) {
  listener.SetLocks(security.lockedEntries);
  listener.SetFlags(security.transportFlags);
}

std::shared_ptr<CRemote> MakeListener(const std::string& transportType, const std::string& name, EventCallback callback) {
  std::shared_ptr<CRemote> listener(new CRemote(transportType.c_str(), 6, name.c_str(), callback, 0, 1, 0));
  ApplySecurity(*listener, SecuritySnapshot());
  return listener;
}

bool OpenListener() {
  const AgentSettings& s = Settings();
  WorkState& work = TheWorkState();
  std::string name = ListenerName(s.transportType, s.nodeName);
  std::shared_ptr<CRemote> listener = MakeListener(s.transportType, name, OnTransportEvent);
  for (unsigned tries = 0; listener->m_status == transport::StatusNameInUse; ++tries) {
    listener.reset();
    if (tries == kMaxListenerNameTries || work.uniqueNameCounter.load() >= kMaxUniqueNameCounter) {
      WriteLog(LogKind::Error, 4024 /* "Transport error:Name already in use on local machine" */);
      return false;
    }
    name = UniqueListenerName(s.networkName, work.uniqueNameCounter++);
    listener = MakeListener(s.transportType, name, OnTransportEvent);
  }
  if (listener->m_status == transport::StatusInvalidName) {
    listener.reset();
    listener = MakeListener(s.transportType, ".", OnTransportEvent);
  }
  TheListener().Set(std::move(listener));
  return true;
}

}  // namespace agent
