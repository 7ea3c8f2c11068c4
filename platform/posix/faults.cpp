// The fault table.
#include "platform/faults.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/path.h"
#include "platform/wildcard.h"

namespace win::faults {

namespace {

struct Fault {
  std::string operation;
  std::string pattern;
  DWORD code;
  int remaining;
  bool kill = false;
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

void KillAtNext(const std::string& operation, const std::string& pattern) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_faults.push_back({operation, pattern, ERROR_SUCCESS, 1, true});
  g_armed = true;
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
      if (it->kill) ::kill(::getpid(), SIGKILL);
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
