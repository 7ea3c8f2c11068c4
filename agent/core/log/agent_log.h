// AgentLog: the distribution log WSAGENT.LOG, one numbered line per event.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace agent {

enum class LogKind : int { Info = 0, Status = 1, Warning = 2, Error = 3, Debug = 4 };

// Process-wide values the log uses; filled by the settings reader and the interpreter.
struct LogState {
  std::atomic<int32_t> logLevel{1};             // 0 nothing, 1 all but debug, 2+ everything
  std::atomic<int32_t> maxLogFileSize{20000};   // bytes; 0 means no log
  std::atomic<int32_t> undoMode{0};             // set while undo lines run
};
LogState& Log();

// The agent directory (ends with "\"); the log is this directory plus "WSAGENT.LOG".
void SetAgentDirectory(const std::string& dir);
std::string AgentDirectory();

// The script line being executed, appended to lines that ask for it; empty when none.
void SetCurrentCommand(const std::string& command);
std::string CurrentCommand();

// Builds the text of one log line (without the line end); empty when the line is suppressed
// (an undo-suppressed error while undo mode is on).
std::string FormatLogLine(int kind, unsigned message, const char* argument, bool appendCommand,
                          bool suppressInUndo);

// Writes one line to the distribution log. kind is a LogKind value (others get no prefix);
// argument may be null; suppressInUndo marks errors reported by editors. Never fails to the
// caller: a line that cannot be written is dropped.
void WriteLog(int kind, unsigned message, const char* argument = nullptr, bool appendCommand = false,
              bool suppressInUndo = false);
inline void WriteLog(LogKind kind, unsigned message, const std::string& argument, bool appendCommand = false,
                     bool suppressInUndo = false) {
  WriteLog(static_cast<int>(kind), message, argument.c_str(), appendCommand, suppressInUndo);
}
inline void WriteLog(LogKind kind, unsigned message) { WriteLog(static_cast<int>(kind), message); }

// Removes the first count bytes of the file at a DOS path (0: nothing). Stops quietly on a file
// error; what was moved stays.
void TrimLog(const std::string& dosPath, int64_t count);

// Formats text into a catalogue format that holds at most one "%s" (other conversions are copied
// as they stand, "%%" becomes "%").
std::string FormatMessageText(const std::string& format, const std::string& argument);

}  // namespace agent
