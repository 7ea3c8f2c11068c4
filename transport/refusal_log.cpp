// Counting refusals, the delay of failing partners, and the event-log record of refusals.
#include "transport/refusal_log.h"

#include <algorithm>
#include <memory>

#include "platform/eventlog.h"

namespace transport {

namespace {

// Bounds the memory a partner with many addresses can make us spend.
constexpr std::size_t kMaxPartners = 4096;

}  // namespace

// Called with m_lock held, to make room for one more partner. Entries quiet for more than ten
// minutes go first; only when the map is still full is the one with the oldest last failure
// dropped, its counts with it.
void RefusalLog::Forget(Clock::time_point now) {
  for (auto it = m_partners.begin(); it != m_partners.end();) {
    if (now - it->second.lastFailure > kForgetAfter) it = m_partners.erase(it);
    else ++it;
  }
  if (m_partners.size() < kMaxPartners) return;
  auto oldest = std::min_element(m_partners.begin(), m_partners.end(), [](const auto& a, const auto& b) {
    return a.second.lastFailure < b.second.lastFailure;
  });
  m_partners.erase(oldest);
}

// Keeps two tallies: failures, which sets the delay and starts again after ten quiet minutes, and
// the count per kind, which goes on for as long as the entry lives. Two "password" refusals and
// then one "deadline" return counts 1, 2 and 1, while failures reaches 3.
Refusal RefusalLog::Note(const std::string& partner, const std::string& what) {
  std::lock_guard<std::mutex> l(m_lock);
  Clock::time_point now = Clock::now();
  auto it = m_partners.find(partner);
  if (it == m_partners.end()) {
    if (m_partners.size() >= kMaxPartners) Forget(now);
    it = m_partners.emplace(partner, Partner{}).first;
  } else if (now - it->second.lastFailure > kForgetAfter) {
    it->second.failures = 0;
  }
  Partner& p = it->second;
  ++p.failures;
  p.lastFailure = now;
  return Refusal{partner, what, ++p.counts[what]};
}

std::chrono::milliseconds RefusalLog::DelayFor(const std::string& partner) {
  std::lock_guard<std::mutex> l(m_lock);
  auto it = m_partners.find(partner);
  if (it == m_partners.end() || it->second.failures <= kFreeFailures) return std::chrono::milliseconds(0);
  if (Clock::now() - it->second.lastFailure > kForgetAfter) return std::chrono::milliseconds(0);
  // The fifth failure gives 0 doublings and 250 ms, the sixth 500 ms, the tenth 8000 ms; the
  // eleventh would give 16000 and is cut to the default 10000. The limit of 20 keeps the shift
  // from overflowing, however many failures there are.
  unsigned doublings = std::min(it->second.failures - kFreeFailures - 1, 20u);
  return std::min(m_longestDelay, std::chrono::milliseconds(kFirstDelay.count() << doublings));
}

void RefusalLog::SetLongestDelay(std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> l(m_lock);
  m_longestDelay = d.count() > 0 ? d : kDefaultLongestDelay;
}

RefusalHandler EventLogRefusals(const std::string& listenerAddress) {
  struct State {
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, RefusalLog::Clock::time_point> lastRecord;
  };
  auto state = std::make_shared<State>();
  return [state, listenerAddress](const Refusal& r) {
    {
      std::lock_guard<std::mutex> l(state->lock);
      auto now = RefusalLog::Clock::now();
      auto key = std::make_pair(r.partner, r.what);
      auto it = state->lastRecord.find(key);
      // A skipped refusal leaves the stored time alone, so the minute runs from the last record
      // and a steady stream of refusals still yields one about every minute.
      if (it != state->lastRecord.end() && now - it->second < std::chrono::minutes(1)) return;
      if (state->lastRecord.size() >= kMaxPartners) state->lastRecord.clear();
      state->lastRecord[key] = now;
    }
    win::HEVENTSOURCE source = win::RegisterEventSourceA("", "TRNSIT32");
    if (!source) return;
    win::ReportEventA(source, win::EVENTLOG_AUDIT_FAILURE, 0, 1, "",
                      {listenerAddress, r.partner, r.what, std::to_string(r.count)});
    win::DeregisterEventSource(source);
  };
}

}  // namespace transport
