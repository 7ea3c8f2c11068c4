// Top-level windows that one process of the station makes and another finds by its title, for the
// messages the 95 family's programs exchange (WM_COPYDATA). A message sent to a window is carried
// out by the window's procedure on the thread that made the window, inside that thread's own
// PeekMessage or WaitMessageTimeout, while the sender waits for the answer. docs/user-side.md.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/message.h"

namespace win {

enum : UINT { WM_COPYDATA = 0x004A };

struct COPYDATASTRUCT {
  std::uintptr_t dwData = 0;
  DWORD cbData = 0;
  const void* lpData = nullptr;
};

// The window procedure; for WM_COPYDATA, lParam points to a COPYDATASTRUCT valid during the call.
using WNDPROC = std::function<LPARAM(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;

// Makes a top-level window with that title, owned by the calling thread; null with the last
// error when the station has no windows directory.
HWND CreateTopLevelWindow(const std::string& title, WNDPROC procedure);

// Only the owner's process may destroy its window; ERROR_INVALID_HANDLE otherwise.
bool DestroyWindow(HWND window);

// The first live top-level window whose title is windowName (without case); className is not
// used (null or any). Null with ERROR_FILE_NOT_FOUND when there is none.
HWND FindWindowA(const char* className, const std::string& windowName);

bool IsWindowEnabled(HWND window);
// Returns whether the window was disabled before.
bool EnableWindow(HWND window, bool enable);

// Sends the message and waits for the window procedure's answer. Messages to a window of another
// process: WM_COPYDATA only (its data is carried over); others answer 0 with ERROR_NOT_SUPPORTED.
// A window that has gone answers 0 with ERROR_INVALID_HANDLE.
LPARAM SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace win
