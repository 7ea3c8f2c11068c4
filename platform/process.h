// Program start with Windows command-line rules, the process's own command line, error mode and Sleep.
//
// Programs in the station are host executables at host paths under its drives: "C:\DESKWARD\DESKWD32.EXE"
// is the host file drives/C/DESKWARD/DESKWD32.EXE (`station install-program` copies a built program
// there under its DOS name). Details and decisions: docs/services.md.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace win {

using UINT = unsigned int;

enum : UINT {
  SW_HIDE = 0,
  SW_SHOWNORMAL = 1,
  SW_SHOWMINIMIZED = 2,
  SW_SHOWMAXIMIZED = 3,
  SW_SHOWNOACTIVATE = 4,
  SW_SHOW = 5,
  SW_MINIMIZE = 6,
  SW_SHOWMINNOACTIVE = 7,
  SW_SHOWNA = 8,
  SW_RESTORE = 9,
  SW_SHOWDEFAULT = 10,
};

// Result codes of WinExec below 32.
enum : UINT { WINEXEC_OUT_OF_RESOURCES = 0, ERROR_BAD_FORMAT = 11 };

// Starts the program that a command line names and returns at once (the show command is accepted
// and has no effect: there is no desktop). Returns a value above 31 on success; 2 when the program
// is not found, 3 when a directory of its path does not exist, 11 (ERROR_BAD_FORMAT) when the file
// is not a host executable, 0 when the process cannot be made. The last error is set likewise.
// The program is the first token: the text between quotes when the line starts with one, else the
// shortest space-separated prefix that names a program (so an unquoted "C:\Program Files\x.exe a"
// finds C:\Program Files\x.exe). ".EXE" is added to a name without extension. A name without a path
// is searched, in order, in the calling program's directory, the current directory, the system
// directory, on NT the 16-bit system directory (Windows directory + "\SYSTEM"), the Windows
// directory and the directories of the station's PATH. The started process gets the whole command
// line (GetCommandLine) and its DOS program path (GetModuleFileName); it stays in the caller's
// process group and is not a child to wait for.
UINT WinExec(const std::string& commandLine, UINT showCommand);

// Finds the program a command line starts as WinExec does: *dosPath gets the program's DOS path and
// *arguments the text after it (leading blanks removed). Returns 0 or the WinExec failure code.
UINT FindProgram(const std::string& commandLine, std::string* dosPath, std::string* arguments);

// The whole command line of this process as Windows gives it: the line it was started with by
// WinExec or the service manager, else the program's DOS path and the host arguments quoted by
// Windows rules.
std::string GetCommandLine();

// The part of a command line after its program token (what WinMain receives): a quoted token ends
// at its closing quote, an unquoted one at the first blank or tab; blanks and tabs after it skipped.
std::string CommandLineTail(const std::string& commandLine);

// Splits a command line into arguments with the rules of the Windows C runtime: blanks and tabs
// separate outside quotes; 2n backslashes before a quote give n and the quote toggles quoting, 2n+1
// give n and a literal quote; other backslashes are literal; "" inside quotes is a literal quote.
// The first argument (the program) ends at a blank outside quotes and has no backslash rules.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(const std::string& argument);

// Suspends the calling thread for at least ms milliseconds.
void Sleep(DWORD ms);

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

}  // namespace win
