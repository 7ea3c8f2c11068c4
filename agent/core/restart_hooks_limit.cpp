// RestartCounter: one key per distribution in [RestartRequests], "count,mark".
#include "agent/core/restart_hooks_limit.h"

#include <cstdlib>

#include "agent/log/agent_log.h"
#include "agent/state/agent_settings.h"
#include "platform/profile.h"

namespace agent {

namespace {

// Limits restarts that bring no progress by keeping a count and a progress mark per distribution
// in a profile file. Allow compares the new mark with the stored one, then either stores the
// raised count or refuses and deletes the entry. The object itself holds only the path and the
// limit, so a fresh RestartCounter carries on from the same counts.
constexpr char kSection[] = "RestartRequests";

struct Record {
  int count = 0;
  std::string mark;
};

Record Read(const std::string& file, const std::string& distribution) {
  std::string value;
  win::GetPrivateProfileString(kSection, distribution.c_str(), "", &value, 4096, file.c_str());
  Record r;
  // Splits at the first comma, so the mark may hold commas itself: "2,A,B" gives count 2 and mark
  // "A,B". An absent entry gives count 0.
  const size_t comma = value.find(',');
  if (comma == std::string::npos) return r;
  r.count = std::atoi(value.substr(0, comma).c_str());
  r.mark = value.substr(comma + 1);
  return r;
}

// Profile values hold one line: line ends in a mark become blanks.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

RestartCounter::RestartCounter(std::string stateFile, int limit) : m_file(std::move(stateFile)), m_limit(limit) {}

bool RestartCounter::Allow(const RestartSubject& subject, std::string* why) {
  // Cleaned before the comparison as well as before storing; otherwise a mark with line ends would
  // never match its stored form.
  const std::string mark = OneLine(subject.progressMark);
  Record r = Read(m_file, subject.distribution);
  // With limit 3, the same mark is counted 1, 2, 3 and allowed; the fourth request makes 4 and is
  // refused. A different mark starts again at 1.
  const int count = r.mark == mark ? r.count + 1 : 1;
  if (count > m_limit) {
    *why = "Distribution " + subject.distribution + " asked for a restart " + std::to_string(m_limit) +
           " times in a row without progress; it is not restarted again.";
    // The refusal fails the distribution; a later run of it starts counting afresh.
    Forget(subject.distribution);
    return false;
  }
  const std::string value = std::to_string(count) + "," + mark;
  win::WritePrivateProfileString(kSection, subject.distribution.c_str(), value.c_str(), m_file.c_str());
  return true;
}

void RestartCounter::Forget(const std::string& distribution) {
  // A null value deletes the key rather than storing an empty one.
  win::WritePrivateProfileString(kSection, distribution.c_str(), nullptr, m_file.c_str());
}

int RestartCounter::Count(const std::string& distribution) const { return Read(m_file, distribution).count; }

int MaxRestartRequests() {
  const int limit = static_cast<int>(win::GetPrivateProfileInt("Variables", "MaxRestartRequests",
                                                               kDefaultMaxRestartRequests, Settings().settingsFile.c_str()));
  return limit < 1 ? 1 : limit;
}

RestartCounter AgentRestartCounter() {
  return RestartCounter(AgentDirectory() + kRestartCountFileName, MaxRestartRequests());
}

}  // namespace agent
