// Restarts that cannot loop: the agent counts its own restart requests per distribution, and
// once a distribution has asked MaxRestartRequests times in a row without progress (the same
// line asking again) it is not restarted again. The counts live in WSAGENT.RST of the agent
// directory, so they survive the restarts they count. docs/user-side.md.
#pragma once

#include <string>

namespace agent {

inline constexpr int kDefaultMaxRestartRequests = 3;
inline constexpr char kRestartCountFileName[] = "WSAGENT.RST";

// Who asks: the distribution and a mark of how far it got (the asking line as stored, with its
// place); a new mark is progress.
struct RestartSubject {
  std::string distribution;
  std::string progressMark;
};

class RestartCounter {
 public:
  // stateFile: a DOS path; limit: restarts allowed in a row without progress.
  RestartCounter(std::string stateFile, int limit);

  // Counts the request; false, with *why saying so, when this one would pass the limit (the
  // distribution then fails, and its count is forgotten).
  bool Allow(const RestartSubject& subject, std::string* why);
  // The distribution ended: its count goes.
  void Forget(const std::string& distribution);
  // The requests counted in a row for the distribution (0 when none).
  int Count(const std::string& distribution) const;

 private:
  std::string m_file;
  int m_limit;
};

// The limit of the settings file ([Variables] MaxRestartRequests, default 3; below 1 counts as 1).
int MaxRestartRequests();

// The counter of the running agent (WSAGENT.RST of the agent directory, the settings' limit).
RestartCounter AgentRestartCounter();

}  // namespace agent
