// AgentLog: the distribution log WSAGENT.LOG, one numbered line per event.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace agent {

// Line kinds and their prefixes; any other value gets no prefix.
enum class LogKind : int {
  Info = 0,     // "I->"
  Status = 1,   // "S->"
  Warning = 2,  // "W->"
  Error = 3,    // "X->", or "E->" when passed with the undo-suppression flag
  Debug = 4,    // "D->", written only at LogLevel 2 or more
};

// Process-wide values the log uses; filled by the settings reader and the interpreter.
struct LogState {
  std::atomic<int32_t> logLevel{1};             // 0 nothing, 1 all but debug, 2+ everything
  std::atomic<int32_t> maxLogFileSize{20000};   // bytes; 0 means no log
  std::atomic<int32_t> undoMode{0};             // set while undo lines run
};
LogState& Log();

// The cap kept for a MaxLogFileSize read as a wider number: beyond the cap's 32 bits it is the
// largest cap, so a big value never wraps to 0 (no log) or to a negative cap (trim on every write).
int32_t LogCapFor(int64_t bytes);

// The agent directory (ends with "\"); the log is this directory plus "WSAGENT.LOG".
void SetAgentDirectory(const std::string& dir);
std::string AgentDirectory();

// The script line being executed, appended to lines that ask for it; empty when none.
void SetCurrentCommand(const std::string& command);
std::string CurrentCommand();

// Builds the text of one log line (without the line end): "WA" and five digits, the kind's
// prefix, the message text (with argument formatted in when not null) and, when appendCommand is
// set and a command is current, ", Command:" and the command. Empty when the line is suppressed
// (an error passed with suppressInUndo while undo mode is on).
std::string FormatLogLine(int kind, unsigned message, const char* argument, bool appendCommand,
                          bool suppressInUndo);

// Writes one line to the distribution log, then trims the log by a sixteenth when it has grown
// past MaxLogFileSize. kind is a LogKind value (others get no prefix); argument may be null;
// suppressInUndo marks errors reported by editors. Writes nothing when MaxLogFileSize or LogLevel
// is 0, or for a debug line at LogLevel 1. Never fails to the caller: a line that cannot be
// written is dropped. Writers in this process queue for the file; a writer in another process
// that holds it is waited for for about a second.
void WriteLog(int kind, unsigned message, const char* argument = nullptr, bool appendCommand = false,
              bool suppressInUndo = false);
inline void WriteLog(LogKind kind, unsigned message, const std::string& argument, bool appendCommand = false,
                     bool suppressInUndo = false) {
  WriteLog(static_cast<int>(kind), message, argument.c_str(), appendCommand, suppressInUndo);
}
inline void WriteLog(LogKind kind, unsigned message, const char* argument = nullptr, bool appendCommand = false,
                     bool suppressInUndo = false) {
  WriteLog(static_cast<int>(kind), message, argument, appendCommand, suppressInUndo);
}

// Writes a line whose message text the caller formatted, for the messages with more than one
// argument; otherwise as WriteLog.
void WriteLogText(LogKind kind, unsigned message, std::string_view text, bool appendCommand = false);

// The last error of a settings reader, as WriteLogProfileError reads it. The reader itself
// lives above the log; it implements this to be logged.
class ProfileReaderError {
 public:
  virtual ~ProfileReaderError() = default;
  virtual std::string ErrorText() const = 0;
  virtual int32_t ErrorCode() const = 0;
};

// The text for an error code and its text: message 900 + |code| used as the format of text
// ("%s" when that number has no text). Codes 2 and 3 give the user's cancel and postpone texts.
std::string ErrorCodeMessage(int32_t code, std::string_view text);

// Logs the reader's last error: WriteLog(kind, message, ErrorCodeMessage(code, text)) with the
// current command appended and the undo suppression clear. message is the line's own number,
// whose text takes the error message as its argument (2026 "%s" shows it alone).
void WriteLogProfileError(int kind, unsigned message, const ProfileReaderError& reader);
inline void WriteLogProfileError(LogKind kind, unsigned message, const ProfileReaderError& reader) {
  WriteLogProfileError(static_cast<int>(kind), message, reader);
}

// Removes the first count bytes of the file at a DOS path (0 or less: nothing). Holds the file
// with other writers denied while it moves the rest forward in 2048-byte steps. A missing file is
// left missing. A file error during the move stops it: what was moved stays and the file keeps
// its old length.
void TrimLog(const std::string& dosPath, int64_t count);

// Formats argument into a catalogue format that holds at most one "%s"; a second "%s" and other
// conversions are copied as they stand, "%%" becomes "%".
std::string FormatMessageText(std::string_view format, std::string_view argument);
// The same, appended to *out.
void AppendFormatted(std::string* out, std::string_view format, std::string_view argument);

}  // namespace agent
