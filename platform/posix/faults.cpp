// The fault table.
#include "platform/faults.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/path.h"
#include "platform/station.h"
#include "platform/wildcard.h"

namespace win::faults {

namespace {

// Makes a chosen operation fail with a given error, or kills the process there. Entries wait in
// one list under a mutex; code about to perform an operation asks Fires with its name and DOS
// path, and the first matching entry with no calls left to skip takes effect. An atomic flag tells
// whether entries are armed, so with none a query takes no lock.
struct Fault {
  std::string operation;
  std::string pattern;
  DWORD code;
  int remaining;
  bool kill = false;
  int skip = 0;  // matching calls that go on before this one fires
};

std::mutex g_lock;
std::vector<Fault> g_faults;
std::atomic<bool> g_armed{false};

}  // namespace

void FailNext(const std::string& operation, const std::string& pattern, DWORD code, int count) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_faults.push_back({operation, pattern, code, count});
  g_armed = true;
}

void KillAtNext(const std::string& operation, const std::string& pattern) { KillAt(operation, pattern, 1); }

void KillAt(const std::string& operation, const std::string& pattern, int nth) {
  std::lock_guard<std::mutex> lock(g_lock);
  // An nth of 3 gives skip 2: two matching calls pass and the third kills. Values below 1 act as
  // 1.
  g_faults.push_back({operation, pattern, ERROR_SUCCESS, 1, true, nth > 1 ? nth - 1 : 0});
  g_armed = true;
}

bool ArmFromText(const std::string& text, std::string* err) {
  struct Entry {
    std::string operation, pattern;
    int nth;
  };
  std::vector<Entry> parsed;
  std::istringstream entries(text);
  std::string entry;
  while (std::getline(entries, entry, '|')) {
    std::istringstream words(entry);
    std::string kind, operation, pattern;
    int nth = 0;
    if (!(words >> kind)) continue;  // an empty entry
    words >> operation >> nth >> std::ws;
    // The pattern is the rest of the entry, so it may contain spaces, but not '|'.
    std::getline(words, pattern);
    while (!pattern.empty() && (pattern.back() == ' ' || pattern.back() == '\t')) pattern.pop_back();
    if (kind != "kill" || operation.empty() || nth < 1 || pattern.empty()) {
      if (err) *err = "not 'kill OPERATION NTH PATTERN': " + entry;
      return false;
    }
    parsed.push_back({operation, pattern, nth});
  }
  // Arming waits until the whole text has parsed, so one bad entry leaves the table unchanged.
  for (const Entry& e : parsed) KillAt(e.operation, e.pattern, e.nth);
  return true;
}

void ArmFromStationEnvironment() {
  static std::atomic<bool> done{false};
  const char* text = std::getenv("DESKWARD_FAULTS");
  if (!text || done.exchange(true)) return;
  const StationConfig* station = Station();
  if (!station || !station->testFaults) return;
  std::string err;
  if (!ArmFromText(text, &err)) std::fprintf(stderr, "DESKWARD_FAULTS: %s\n", err.c_str());
}

void Clear() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_faults.clear();
  g_armed = false;
}

bool Fires(const char* operation, const std::string& dosPath) {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto it = g_faults.begin(); it != g_faults.end(); ++it) {
    if (it->operation == operation && MatchWildcard(it->pattern, dosPath)) {
      if (it->skip > 0) {
        // The search goes on, so one call can count down several entries.
        --it->skip;
        continue;
      }
      if (it->kill) ::kill(::getpid(), SIGKILL);
      // Copied first, because erase destroys the entry.
      DWORD code = it->code;
      if (--it->remaining <= 0) g_faults.erase(it);
      g_armed = !g_faults.empty();
      SetLastError(code);
      return true;
    }
  }
  return false;
}

}  // namespace win::faults
