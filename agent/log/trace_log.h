// TraceLog: the developer traces, switched on through DWTRACE.INI in the Windows directory.
//
// The line trace follows script execution: on when [DESKWARD] LogLevel is greater than 1, written
// to [DESKWARD] LogFile (default the Windows directory plus "\DWTRACE.LOG"), one open, append and
// close per write under one lock. The operation trace is one process-wide open file for the
// administrator logon and the meter pipe, each reading its own section of the same file.
// All trace files are text: "\n" goes to disk as CR/LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace agent {

// --- Line trace ---

// Reads [DESKWARD] of DWTRACE.INI (start-up). Switches the line trace on or off and sets its
// path (at most 259 characters, as read into a 260-byte buffer). Without a station: off.
void InitLineTrace();
bool LineTraceOn();

// Appends text to the line trace file; nothing when the trace is off or the file cannot be opened.
void TraceLine(std::string_view text);

// "Line-" and the first 80 characters of a script line and "\n", before the line is executed.
void TraceScriptLine(std::string_view line);

// --- Operation trace ---

// When level > 0, opens path (empty: the Windows directory plus "dwtrace.log") for appending and
// writes "\n\nLog started at HH:MM:SS MM/DD/YY" in local time. A file that cannot be opened
// leaves the trace closed. The level is stored in all cases; an open trace is closed first.
void TraceOpen(const std::string& path, int32_t level);

// Writes the formatted text to the open trace at once; nothing when no trace file is open.
void TraceWrite(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "Log ended at HH:MM:SS MM/DD/YY\n" to the open trace and closes it; the level becomes 0.
void TraceClose();

// The stored level (0 when closed); whether a trace file is open.
int32_t TraceLevel();
bool TraceIsOpen();

// Opens the operation trace from section ("LogonUser", "PipeClient") of dwtrace.ini in the
// Windows directory, keys "LogFile" (default empty) and "LogLevel" (default 0), and writes the
// opening lines: "\n", 67 asterisks, "\n", then operationName directly followed by "Begin\n"
// (pass "LogonUser " for "LogonUser Begin").
void BeginOperationTrace(const char* section, std::string_view operationName);

// Writes closingRemark and closes the operation trace.
void EndOperationTrace(std::string_view closingRemark = "End\n");

}  // namespace agent
