// A fleet against one running manager: simulated stations, each a light client of the real
// transport library on a thread of its own, that once a "minute" (compressed time) report
// "StatusDatabase" and fetch a small file; and, when asked, slow strangers that hold connections
// open (they read the banner, then dribble a byte now and then). Loopback only; every part stops
// by itself when the run is over. Used by the whole-process test and by bench/fleet_scale.sh.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/manager_process.h"
#include "transport/remote.h"
#include "transport/remote_status.h"

namespace e2e {

struct ScaleOptions {
  std::string address;           // the manager's address ("*127.0.0.1:PORT")
  std::uint32_t password = 0;    // the link password
  int stations = 500;
  int minutes = 5;
  std::chrono::milliseconds minute{1000};
  // A station's call (status report and file) not done this long after it was due is late; a
  // busy answer is retried until then, after which the call counts as failed.
  std::chrono::milliseconds deadline{1000};
  std::string remoteFile;        // manager path each station fetches ("C:\SIM\SMALL.INI")
  std::string localDir;          // station directory the copies go to ("C:\SIM")
  int strangers = 0;
  // Source addresses the strangers spread over: 1 is 127.0.0.1 (where the stations call from),
  // more are 127.0.1.1, 127.0.1.2, ... so that a cap per address does not stop them all.
  int strangerAddresses = 1;
  std::chrono::milliseconds dribbleEvery{833};  // a byte every 50 "seconds"
};

struct ScaleResult {
  int calls = 0;        // station calls done in full (each a status report and a file)
  int failed = 0;
  int late = 0;         // done, but after their deadline
  int busyAnswers = 0;  // retried
  double seconds = 0;   // the whole run
  double longestWaitMs = 0;  // from due to done, of any call done
  std::string firstFailure;
  int strangersAdmitted = 0;  // stranger connections that got the ready banner
  int strangersTurnedAway = 0;  // busy banner, refused or closed by the manager (and tried again)
};

// The arguments of station s's report of minute m: unique for each call.
inline std::string ScaleReport(int station, int minute) {
  return "Sim, " + std::to_string(minute) + ", WS" + std::to_string(station) + ", NODE, FLEET, 0, 0, 0";
}

namespace scale_detail {

using Clock = std::chrono::steady_clock;

// "127.0.0.1:PORT", with or without the listener's leading "*" (a numeric address).
inline bool LoopbackAddress(std::string address, sockaddr_in* out) {
  if (!address.empty() && address[0] == '*') address.erase(0, 1);
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  *out = {};
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  return ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &out->sin_addr) == 1 &&
         (ntohl(out->sin_addr.s_addr) >> 24) == 127;
}

// The strangers: raw sockets that read the banner and then send one byte of a TLS record now
// and then, never finishing a handshake. One closed by the manager connects again.
class Strangers {
 public:
  static constexpr std::chrono::milliseconds kComeBackAfter{50};

  Strangers(const ScaleOptions& o, const std::atomic<bool>& stop) : m_o(o), m_stop(stop) {}

  void Run(ScaleResult* r) {
    sockaddr_in to;
    if (!LoopbackAddress(m_o.address, &to)) return;
    struct Conn {
      int fd = -1;
      int bannerGot = 0;
      unsigned char banner[8] = {};
      std::size_t sent = 0;  // bytes of the hello so far
      Clock::time_point next;
    };
    std::vector<Conn> conns(static_cast<std::size_t>(m_o.strangers));
    // The start of a TLS record announcing a 512-byte ClientHello; zeros after it.
    const unsigned char hello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
    auto open = [&](Conn& c) {
      c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      c.bannerGot = 0;
      c.sent = 0;
      c.next = Clock::now() + m_o.dribbleEvery;
      // A full backlog must not hold the strangers past the end of the run.
      const timeval connectLimit{0, 200000};
      if (c.fd >= 0) ::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &connectLimit, sizeof connectLimit);
      if (c.fd >= 0 && m_o.strangerAddresses > 1) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7f000100u + 1 + static_cast<unsigned>(&c - conns.data()) %
                                                        static_cast<unsigned>(std::min(m_o.strangerAddresses, 254)));
        (void)::bind(c.fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
      }
      if (c.fd >= 0 && ::connect(c.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(c.fd);
        c.fd = -1;
        c.next = Clock::now() + kComeBackAfter;
        ++r->strangersTurnedAway;
      }
    };
    for (Conn& c : conns) open(c);
    while (!m_stop.load()) {
      std::vector<pollfd> fds;
      for (Conn& c : conns) fds.push_back({c.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 20);
      for (std::size_t i = 0; i < conns.size(); ++i) {
        Conn& c = conns[i];
        if (c.fd < 0) {
          // A stranger turned away comes back a little later: pressure, not a flood.
          if (Clock::now() >= c.next) open(c);
          continue;
        }
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          ssize_t n = c.bannerGot < 8 ? ::recv(c.fd, c.banner + c.bannerGot, 8 - c.bannerGot, MSG_DONTWAIT)
                                      : ::recv(c.fd, c.banner, 1, MSG_DONTWAIT);
          if (n <= 0 || (c.bannerGot + n == 8 && c.banner[5] != 0)) {
            ::close(c.fd);
            c.fd = -1;
            c.next = Clock::now() + kComeBackAfter;
            ++r->strangersTurnedAway;
            continue;
          }
          if (c.bannerGot < 8 && (c.bannerGot += static_cast<int>(n)) == 8) ++r->strangersAdmitted;
        }
        if (c.bannerGot == 8 && Clock::now() >= c.next) {
          c.next = Clock::now() + m_o.dribbleEvery;
          const unsigned char byte = c.sent < sizeof hello ? hello[c.sent] : 0;
          if (::send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++c.sent;
        }
      }
    }
    for (Conn& c : conns)
      if (c.fd >= 0) ::close(c.fd);
  }

 private:
  const ScaleOptions& m_o;
  const std::atomic<bool>& m_stop;
};

// The tally of the station threads.
struct Tally {
  std::mutex lock;
  ScaleResult* r;

  void Done(Clock::duration wait, bool late, int busy) {
    std::lock_guard<std::mutex> l(lock);
    ++r->calls;
    r->late += late;
    r->busyAnswers += busy;
    r->longestWaitMs = std::max(r->longestWaitMs, std::chrono::duration<double, std::milli>(wait).count());
  }
  void Failed(const std::string& why, int busy) {
    std::lock_guard<std::mutex> l(lock);
    ++r->failed;
    r->busyAnswers += busy;
    if (r->firstFailure.empty()) r->firstFailure = why;
  }
};

// One station's call of one minute, as the agent's link makes it: one connection, the status
// report, then the file. A busy answer or a failed connection (nothing was done) is tried again,
// from the step that was not done, until the deadline.
inline void StationCall(const ScaleOptions& o, int station, int minute, Clock::time_point due, Tally* tally) {
  const Clock::time_point until = due + o.deadline;
  const std::string report = ScaleReport(station, minute);
  const std::string local = o.localDir + "\\WS" + std::to_string(station) + ".INI";
  int busy = 0;
  for (int step = 0; step < 2;) {
    CRemote c("XPTCP.DLL");
    std::uint16_t status = c.Connect(o.address.c_str());
    const bool connected = status == 0;
    if (connected) c.SetPassword(o.password);
    while (connected && step < 2) {
      status = step == 0 ? c.ExecuteMethod("Vantorix.NAS_Batch", "StatusDatabase", report.c_str(), nullptr, 0, 0)
                         : c.GetFile(o.remoteFile.c_str(), local.c_str(), nullptr, 0, 0);
      if (status != 0) break;
      ++step;
    }
    if (step == 2) break;
    // A request that failed otherwise may have been carried out; trying it again could record
    // it twice, so it counts as failed.
    const bool nothingDone = !connected || status == transport::StatusBusy;
    if (!nothingDone || Clock::now() >= until) {
      tally->Failed("WS" + std::to_string(station) + " minute " + std::to_string(minute) + " step " +
                        std::to_string(step) + ": " + std::to_string(status) + " " + c.m_reply,
                    busy);
      return;
    }
    ++busy;
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + station % 30));
  }
  Clock::time_point done = Clock::now();
  tally->Done(done - due, done > until, busy);
}

}  // namespace scale_detail

// Runs the fleet (and the strangers) against the manager at o.address.
inline ScaleResult RunFleetScale(const ScaleOptions& o) {
  using scale_detail::Clock;
  ScaleResult r;
  scale_detail::Tally tally{{}, &r};
  std::atomic<bool> stop{false};
  scale_detail::Strangers strangers(o, stop);
  std::thread strangerThread;
  if (o.strangers > 0) strangerThread = std::thread([&] { strangers.Run(&r); });
  // The strangers take their places first.
  if (o.strangers > 0) std::this_thread::sleep_for(o.minute / 2);
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> stations;
  for (int s = 0; s < o.stations; ++s) {
    stations.emplace_back([&, s] {
      // Spread over the minute, as stations whose clocks and schedules differ are.
      const auto offset = o.minute * s / o.stations;
      for (int m = 0; m < o.minutes; ++m) {
        Clock::time_point due = start + o.minute * m + offset;
        std::this_thread::sleep_until(due);
        scale_detail::StationCall(o, s, m, due, &tally);
      }
    });
  }
  for (auto& t : stations) t.join();
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  if (strangerThread.joinable()) strangerThread.join();
  return r;
}

// What the record shows of the run: the number of calls missing and recorded more than once,
// read from the output of `fleetmgr status --method StatusDatabase`.
struct RecordCheck {
  int missing = 0;
  int twice = 0;
  int other = 0;  // recorded calls that are none of the run's
};

inline RecordCheck CheckRecorded(const std::string& statusOutput, int stations, int minutes) {
  std::map<std::string, int> seen;
  for (const auto& fields : StatusCallLines(statusOutput)) {
    if (fields.size() > 6) ++seen[fields[6]];
  }
  RecordCheck check;
  int expected = 0;
  for (int s = 0; s < stations; ++s) {
    for (int m = 0; m < minutes; ++m) {
      auto it = seen.find(ScaleReport(s, m));
      if (it == seen.end()) {
        ++check.missing;
        continue;
      }
      ++expected;
      check.twice += it->second > 1;
    }
  }
  check.other = static_cast<int>(seen.size()) - expected;
  return check;
}

// A line of /proc/PID/status in kB ("VmHWM", "VmRSS"); -1 when it cannot be read.
inline long ProcessMemoryKb(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

// User and system CPU seconds a process has used so far; -1 when they cannot be read.
inline double ProcessCpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');  // the name may hold blanks
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i >= 14) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace e2e
