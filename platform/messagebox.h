// Message boxes without a desktop: the box is written as one line, and the station answers it.
#pragma once

#include <string>

#include "platform/error.h"

namespace win {

struct HWND__;
using HWND = HWND__*;

enum : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_TYPEMASK = 0xF,
  MB_ICONHAND = 0x10,
  MB_ICONERROR = 0x10,
  MB_ICONSTOP = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONEXCLAMATION = 0x30,
  MB_ICONWARNING = 0x30,
  MB_ICONASTERISK = 0x40,
  MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON1 = 0x000,
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
  MB_DEFMASK = 0xF00,
  MB_APPLMODAL = 0x0000,
  MB_SYSTEMMODAL = 0x1000,
  MB_TASKMODAL = 0x2000,
  MB_SETFOREGROUND = 0x10000,
  MB_DEFAULT_DESKTOP_ONLY = 0x20000,
  MB_TOPMOST = 0x40000,
  MB_SERVICE_NOTIFICATION_NT3X = 0x40000,
  MB_SERVICE_NOTIFICATION = 0x200000,
};

enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// Shows a box: writes "[caption] text" (line breaks of the text as \n) as one line to standard
// error and, when station.ini names a MessageBoxFile, appends the same line to that file (one
// locked write per line). Returns the button pressed: MessageBoxAnswer of station.ini when it is
// one of the box's buttons, else the box's default button (MB_DEFBUTTONn, the first by default).
// 0 with ERROR_INVALID_PARAMETER for an unknown button set; the owner is ignored. Failing to
// append to the file does not change the answer.
int MessageBoxA(HWND owner, const std::string& text, const std::string& caption, unsigned type);

// The line MessageBoxA writes for a box.
std::string MessageBoxLine(const std::string& text, const std::string& caption);

}  // namespace win
