// Top-level windows: found by title from another process, WM_COPYDATA carried to the owner's own
// message loop and answered synchronously, a disabled window, and a window that has gone.
#include "platform/window.h"

#include "platform/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/station_test.h"

namespace {

const char kTitle[] = "Vantorix Application Meter";

class WindowTest : public testsupport::StationTest {};

// A window on its own thread with a message loop; the procedure records what it was sent.
struct MeterWindow {
  std::atomic<bool> stop{false};
  std::atomic<win::HWND> window{nullptr};
  std::atomic<win::DWORD> loopThread{0}, procedureThread{0};
  std::mutex lock;  // the procedure runs on the window's thread, the test reads on its own
  std::string received;
  std::uintptr_t dataWord = 0;
  std::thread thread;

  std::string Received() {
    std::lock_guard<std::mutex> guard(lock);
    return received;
  }
  std::uintptr_t DataWord() {
    std::lock_guard<std::mutex> guard(lock);
    return dataWord;
  }

  explicit MeterWindow(bool enabled = true) {
    thread = std::thread([this, enabled] {
      loopThread = win::GetCurrentThreadId();
      win::HWND w = win::CreateTopLevelWindow(kTitle, [this](win::HWND, win::UINT message, win::WPARAM, win::LPARAM l) {
        procedureThread = win::GetCurrentThreadId();
        if (message != win::WM_COPYDATA) return win::LPARAM{0};
        const auto* data = reinterpret_cast<const win::COPYDATASTRUCT*>(l);
        std::lock_guard<std::mutex> guard(lock);
        dataWord = data->dwData;
        received.assign(static_cast<const char*>(data->lpData ? data->lpData : ""), data->cbData);
        return win::LPARAM{data->cbData == 0 ? 7 : 1};
      });
      if (w && !enabled) win::EnableWindow(w, false);
      window = w;
      while (!stop) {
        win::WaitMessageTimeout(50);
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        }
      }
      if (w) win::DestroyWindow(w);
    });
    while (!window && thread.joinable()) win::Sleep(5);
  }
  ~MeterWindow() {
    stop = true;
    thread.join();
  }
};

// In a child process: finds the window and sends it data; the exit code is the answer (or 100 +
// what went wrong).
int SendFromChild(const std::string& data, std::uintptr_t word) {
  const pid_t child = ::fork();
  if (child == 0) {
    win::HWND w = win::FindWindowA(nullptr, "VANTORIX application meter");
    if (!w) ::_exit(100);
    if (!win::IsWindowEnabled(w)) ::_exit(101);
    win::COPYDATASTRUCT cds;
    cds.dwData = word;
    cds.cbData = static_cast<win::DWORD>(data.size());
    cds.lpData = data.empty() ? nullptr : data.data();
    ::_exit(static_cast<int>(win::SendMessageA(w, win::WM_COPYDATA, reinterpret_cast<win::WPARAM>(w),
                                               reinterpret_cast<win::LPARAM>(&cds))));
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(WindowTest, CopyDataFromAnotherProcessRunsOnTheOwnersLoop) {
  MeterWindow meter;
  ASSERT_NE(meter.window.load(), nullptr);
  const std::string record("PromptExit\0Title\0Text\0" "60\0", 25);
  EXPECT_EQ(SendFromChild(record, 0xFFFFFFFCu), 1);
  EXPECT_EQ(meter.Received(), record);
  EXPECT_EQ(meter.DataWord(), 0xFFFFFFFCu);
  EXPECT_EQ(meter.procedureThread.load(), meter.loopThread.load());
  // A record without data: byte count 0, the data word alone.
  EXPECT_EQ(SendFromChild("", static_cast<std::uintptr_t>(-2)), 7);
  EXPECT_EQ(meter.DataWord(), static_cast<std::uintptr_t>(-2));
}

TEST_F(WindowTest, SendFromAnotherThreadOfTheOwnerProcessWaitsForTheLoop) {
  MeterWindow meter;
  win::HWND w = win::FindWindowA(nullptr, kTitle);
  ASSERT_EQ(w, meter.window.load());
  win::COPYDATASTRUCT cds;
  cds.cbData = 3;
  cds.lpData = "abc";
  EXPECT_EQ(win::SendMessageA(w, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&cds)), 1);
  EXPECT_EQ(meter.Received(), "abc");
  EXPECT_EQ(meter.procedureThread.load(), meter.loopThread.load());
}

TEST_F(WindowTest, ADisabledWindowSaysSo) {
  MeterWindow meter(false);
  EXPECT_EQ(SendFromChild("x", 1), 101);
  EXPECT_TRUE(meter.Received().empty());
}

TEST_F(WindowTest, NoWindowOrAWindowThatHasGone) {
  EXPECT_EQ(win::FindWindowA(nullptr, kTitle), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  {
    MeterWindow meter;
    EXPECT_EQ(win::FindWindowA(nullptr, "Another Title"), nullptr);
  }
  EXPECT_EQ(SendFromChild("x", 1), 100);
  EXPECT_EQ(win::FindWindowA(nullptr, kTitle), nullptr);
}

}  // namespace
