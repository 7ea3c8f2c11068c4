// Thread message queues, and SIGTERM/SIGINT turned into a close message for one thread.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/message.h"
#include "platform/posix/sent_messages.h"
#include "platform/process.h"
#include "platform/sysinfo.h"

namespace win {

namespace {

std::mutex g_lock;
std::condition_variable g_posted;
std::map<DWORD, std::deque<MSG>> g_queues;
// Messages sent to a thread's windows, carried out by that thread when it next looks at its queue.
std::map<DWORD, std::deque<std::function<void()>>> g_sent;

// Set by the signal handler, on whichever thread it runs; the target thread turns it into
// WM_CLOSE. A lock-free atomic, since a sig_atomic_t is safe only within one thread.
std::atomic<int> g_terminateSignalled{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<DWORD> g_closeTarget{0};

extern "C" void OnTerminateSignal(int) { g_terminateSignalled.store(1); }

// Called with g_lock held by the thread that owns the queue.
void TakeTerminateSignal(DWORD self, std::deque<MSG>& queue) {
  if (g_closeTarget.load() == self && g_terminateSignalled.exchange(0) != 0) {
    MSG close;
    close.message = WM_CLOSE;
    close.time = GetTickCount();
    queue.push_back(close);
  }
}

bool Matches(const MSG& m, HWND hwnd, UINT low, UINT high) {
  if (hwnd && m.hwnd != hwnd) return false;
  return (low == 0 && high == 0) || (m.message >= low && m.message <= high);
}

// Runs the messages sent to the calling thread; the lock is held on entry and on return.
void RunSentMessages(DWORD self, std::unique_lock<std::mutex>& lock) {
  auto it = g_sent.find(self);
  while (it != g_sent.end() && !it->second.empty()) {
    std::function<void()> task = std::move(it->second.front());
    it->second.pop_front();
    lock.unlock();
    task();
    lock.lock();
    it = g_sent.find(self);
  }
}

}  // namespace

namespace detail {

void SendToThread(DWORD threadId, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_sent[threadId].push_back(std::move(task));
  }
  g_posted.notify_all();
}

}  // namespace detail

bool PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  const DWORD self = GetCurrentThreadId();
  std::unique_lock<std::mutex> lock(g_lock);
  RunSentMessages(self, lock);
  std::deque<MSG>& queue = g_queues[self];
  TakeTerminateSignal(self, queue);
  auto it = std::find_if(queue.begin(), queue.end(),
                         [&](const MSG& m) { return Matches(m, hwnd, filterMin, filterMax); });
  if (it == queue.end()) return false;
  if (msg) *msg = *it;
  if (removeFlags & PM_REMOVE) queue.erase(it);
  return true;
}

bool WaitMessageTimeout(DWORD ms) {
  const DWORD self = GetCurrentThreadId();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(g_lock);
  while (true) {
    RunSentMessages(self, lock);
    std::deque<MSG>& queue = g_queues[self];
    TakeTerminateSignal(self, queue);
    if (!queue.empty()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // A signal cannot notify the condition variable; look again at least every 50 ms.
    g_posted.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
  }
}

bool PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  if (threadId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  MSG m;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_queues[threadId].push_back(m);
  }
  g_posted.notify_all();
  return true;
}

void PostQuitMessage(int exitCode) {
  PostThreadMessage(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

bool TranslateMessage(const MSG*) { return false; }

LPARAM DispatchMessage(const MSG*) { return 0; }

void PostCloseOnTerminate(DWORD threadId) {
  g_closeTarget = threadId;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = threadId ? OnTerminateSignal : SIG_DFL;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  if (!threadId) g_terminateSignalled = 0;
}

}  // namespace win
