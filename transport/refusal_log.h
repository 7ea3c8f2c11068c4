// RefusalLog: what a listener refused, counted per partner address and kind, and the growing
// delay a partner that keeps failing waits before its next connection is served.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace transport {

// One refusal as the listener's owner sees it: the partner's address (without its port), what
// was refused ("handshake", "password", "malformed request", "deadline") and how often this
// listener refused that partner so. Never a secret.
struct Refusal {
  std::string partner;
  std::string what;
  std::uint64_t count = 0;
};
using RefusalHandler = std::function<void(const Refusal&)>;

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;

  // Failures a partner may have before its connections wait; the delay then doubles from
  // kFirstDelay up to the longest delay. Failures are forgotten after kForgetAfter without one.
  static constexpr unsigned kFreeFailures = 4;
  static constexpr std::chrono::milliseconds kFirstDelay{250};
  static constexpr std::chrono::minutes kForgetAfter{10};
  static constexpr std::chrono::milliseconds kDefaultLongestDelay{10000};

  // Counts one refusal; returns it with the partner's count of that kind.
  Refusal Note(const std::string& partner, const std::string& what);
  // How long the next connection of partner waits before it is served (0: at once).
  std::chrono::milliseconds DelayFor(const std::string& partner);
  void SetLongestDelay(std::chrono::milliseconds d);

 private:
  struct Partner {
    unsigned failures = 0;  // since the last time they were forgotten
    Clock::time_point lastFailure;
    std::map<std::string, std::uint64_t> counts;
  };
  void Forget(Clock::time_point now);

  std::mutex m_lock;
  std::map<std::string, Partner> m_partners;
  std::chrono::milliseconds m_longestDelay = kDefaultLongestDelay;
};

// The handler a listener uses when its owner gave none: the station's event log (source
// "TRNSIT32", audit failure, event 1, texts listener, partner, what, count), at most one record
// per partner and kind a minute, each carrying the count so far. Nothing without a station.
RefusalHandler EventLogRefusals(const std::string& listenerAddress);

}  // namespace transport
