// The thread message queue: posted messages, close and quit, and SIGTERM/SIGINT as a close message.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/messagebox.h"

namespace win {

using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

enum : UINT { WM_NULL = 0x0000, WM_CLOSE = 0x0010, WM_QUIT = 0x0012, WM_USER = 0x0400 };
enum : UINT { PM_NOREMOVE = 0x0000, PM_REMOVE = 0x0001 };

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;  // GetTickCount when posted
};

// Looks for a message of the calling thread's queue whose number lies in [filterMin, filterMax]
// (both 0: any) and whose window is hwnd (null: any); removes it with PM_REMOVE. False when none.
bool PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);

// Waits up to ms milliseconds for a message on the calling thread's queue; true when one waits.
bool WaitMessageTimeout(DWORD ms);

// Posts a message to a thread's queue (the queue is made on first use). False with
// ERROR_INVALID_PARAMETER for thread 0.
bool PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Posts WM_QUIT with the exit code to the calling thread.
void PostQuitMessage(int exitCode);

// There are no windows: TranslateMessage does nothing and DispatchMessage returns 0.
bool TranslateMessage(const MSG* msg);
LPARAM DispatchMessage(const MSG* msg);

// From now on a SIGTERM or SIGINT to the process posts WM_CLOSE to threadId (the next PeekMessage
// or WaitMessageTimeout of that thread sees it). threadId 0 restores the default actions.
void PostCloseOnTerminate(DWORD threadId);

}  // namespace win
