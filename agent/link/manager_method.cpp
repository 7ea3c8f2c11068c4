// Running methods of the manager over a link endpoint.
#include "agent/link/manager_method.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "agent/state/agent_settings.h"
#include "platform/path.h"
#include "transport/remote_dial.h"

namespace agent {

namespace {

// Opens a dialled link to the manager on demand, runs a method on it and tears it down, and
// supplies the pause between attempts. The caller's holder keeps the endpoint, so later calls
// reuse it until DropManagerEndpoint destroys it. How far opening got is read from the endpoint's
// m_status. WaitRetry raises the flag below while it waits, and EndRetryWait lowers it from
// another thread.
std::atomic<bool> g_waiting{false};

std::mutex& WaiterLock() {
  static std::mutex lock;
  return lock;
}
std::function<void(unsigned)>& Waiter() {
  static std::function<void(unsigned)> waiter;
  return waiter;
}

void OpenEndpoint(ManagerEndpoint& holder) {
  const AgentSettings& s = Settings();
  // The holder receives the endpoint before a step can fail. After a failed dial it therefore
  // still holds an object with a non-zero status, and RunManagerMethod returns that status without
  // dialling again until the endpoint is dropped.
  holder.remote.reset(new CRemote(s.transportType.c_str()));
  CRemote& remote = *holder.remote;
  if (remote.m_status != 0) return;  // unknown transport: the status says so
  remote.m_status = static_cast<unsigned char>(CRemoteDial::Dial(s.dialNumber.c_str(), remote.m_reply));
  if (remote.m_status != 0) return;
  remote.SetOption(transport::OptionDialConnection, s.dialNumber.c_str(), s.dialNumber.size());
  remote.Connect(ManagerPartner().c_str());
}

}  // namespace

std::string ServerPartOf(const std::string& path) {
  if (path.size() <= 2) return std::string();
  const size_t end = path.find('\\', 2);
  return path.substr(2, end == std::string::npos ? std::string::npos : end - 2);
}

std::string ManagerPartner() {
  const AgentSettings& s = Settings();
  std::string partner = ServerPartOf(s.remoteSource);
  if (!s.runRemoteServer.empty() && win::EqualNoCase(partner, s.runRemoteServer)) partner = s.managerAddress;
  return partner;
}

std::uint16_t RunManagerMethod(ManagerEndpoint& holder, const std::string& object, const std::string& method,
                               const std::string& arguments) {
  if (!holder.remote) OpenEndpoint(holder);
  CRemote& remote = *holder.remote;
  if (remote.m_status != 0) return remote.m_status;
  remote.SetPassword(Settings().linkPassword);
  return remote.ExecuteMethod(object.c_str(), method.c_str(), arguments.c_str(), nullptr, 0, 0);
}

void DropManagerEndpoint(ManagerEndpoint& holder, bool hangUp) {
  if (!holder.remote) return;
  holder.remote.reset();
  const std::string& connection = Settings().dialNumber;
  if (hangUp) {
    CRemoteDial::Hangup(connection.c_str());
  } else {
    CRemoteDial::Release(connection.c_str());
  }
}

void WaitRetry(unsigned seconds) {
  {
    std::lock_guard<std::mutex> l(WaiterLock());
    // The replacement runs with the lock held, so it must not call SetRetryWaiter or WaitRetry
    // itself.
    if (Waiter()) {
      Waiter()(seconds);
      return;
    }
  }
  thread_local std::mt19937 random{std::random_device{}()};
  const unsigned r = std::uniform_int_distribution<unsigned>(0, 99)(random);
  // Widening to long long comes before the multiplication, so long waits do not overflow: 60
  // seconds with r = 50 give 60 × 1050 = 63000 ms.
  const auto total = std::chrono::milliseconds(static_cast<long long>(seconds) * (1000 + r));
  const auto end = std::chrono::steady_clock::now() + total;
  g_waiting = true;
  while (g_waiting && std::chrono::steady_clock::now() < end) {
    const auto left = end - std::chrono::steady_clock::now();
    // Sleeping at most one second at a time lets the loop notice EndRetryWait soon; a remainder
    // already below zero makes sleep_for return at once.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::seconds(1)));
  }
  g_waiting = false;
}

void EndRetryWait() { g_waiting = false; }

void SetRetryWaiter(std::function<void(unsigned seconds)> waiter) {
  std::lock_guard<std::mutex> l(WaiterLock());
  Waiter() = std::move(waiter);
}

}  // namespace agent
