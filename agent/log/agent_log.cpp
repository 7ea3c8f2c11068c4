// WriteLog, WriteLogProfileError and TrimLog.
#include "agent/log/agent_log.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "agent/log/log_file.h"
#include "agent/log/message_catalogue.h"

namespace agent {

namespace {

std::mutex g_textLock;  // guards the texts below
std::string g_agentDirectory;
std::string g_currentCommand;

// Writers in this process queue here, so none of them waits out a sharing violation against
// another thread of its own process; another process holding the file is waited for briefly.
std::mutex g_writeLock;
// The agent directory plus "WSAGENT.LOG", built once per directory; guarded by g_writeLock, so a
// writer uses it without a copy.
std::string g_logPath = "WSAGENT.LOG";

constexpr size_t kTrimStep = 2048;

const char* KindPrefix(int kind, bool suppressInUndo) {
  switch (kind) {
    case 0: return "I->";
    case 1: return "S->";
    case 2: return "W->";
    case 3: return suppressInUndo ? "E->" : "X->";
    case 4: return "D->";
    default: return "";
  }
}

bool Suppressed(int kind, bool suppressInUndo) {
  return kind == 3 && suppressInUndo && Log().undoMode.load(std::memory_order_relaxed) != 0;
}

// LogLevel 0 and MaxLogFileSize 0 write nothing; LogLevel 1 all but debug lines.
bool LevelWrites(int kind, int32_t level, int32_t cap) {
  return cap != 0 && level != 0 && !(level == 1 && kind == 4);
}

// formatted: the whole message text, already formatted by the caller; null: the catalogue's text
// with argument formatted in.
void AppendLogLine(std::string* out, int kind, unsigned message, const char* argument, bool appendCommand,
                   bool suppressInUndo, const std::string_view* formatted = nullptr) {
  // "WA%05u": five digits with leading zeros, more when the number needs them.
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, message).ptr;
  size_t width = static_cast<size_t>(end - digits);
  out->append("WA");
  if (width < 5) out->append(5 - width, '0');
  out->append(digits, width);
  out->append(KindPrefix(kind, suppressInUndo));
  std::string_view text = formatted ? *formatted : MessageText(message);
  if (argument && !formatted) AppendFormatted(out, text, argument);
  else out->append(text);
  if (appendCommand) {
    std::lock_guard<std::mutex> lock(g_textLock);
    if (!g_currentCommand.empty()) {
      out->append(", Command:");
      out->append(g_currentCommand);
    }
  }
}

// Appends the bytes with other writers denied, so no two lines interleave. The log's size after
// the line, or -1 when it could not be written. The size is the one the open read plus the line,
// which saves asking again; a line another process added just before the share check is counted
// by the next write's open.
int64_t AppendToLog(const std::string& path, const std::string& bytes) {
  win::FileHandle file = logfile::OpenWaiting(path, win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_ALWAYS);
  if (!file) return -1;
  int64_t size = file.sizeAtOpen();
  const bool known = size >= 0;
  if (!logfile::AppendBytes(file, bytes, known ? nullptr : &size)) return -1;
  return known ? size + static_cast<int64_t>(bytes.size()) : size;
}

}  // namespace

LogState& Log() {
  static LogState state;
  return state;
}

int32_t LogCapFor(int64_t bytes) {
  return static_cast<int32_t>(std::clamp<int64_t>(bytes, INT32_MIN, INT32_MAX));
}

void SetAgentDirectory(const std::string& dir) {
  {
    std::lock_guard<std::mutex> lock(g_textLock);
    g_agentDirectory = dir;
  }
  std::lock_guard<std::mutex> lock(g_writeLock);
  g_logPath = dir + "WSAGENT.LOG";
}

std::string AgentDirectory() {
  std::lock_guard<std::mutex> lock(g_textLock);
  return g_agentDirectory;
}

void SetCurrentCommand(const std::string& command) {
  std::lock_guard<std::mutex> lock(g_textLock);
  g_currentCommand = command;
}

std::string CurrentCommand() {
  std::lock_guard<std::mutex> lock(g_textLock);
  return g_currentCommand;
}

std::string FormatMessageText(std::string_view format, std::string_view argument) {
  std::string out;
  out.reserve(format.size() + argument.size());
  AppendFormatted(&out, format, argument);
  return out;
}

void AppendFormatted(std::string* out, std::string_view format, std::string_view argument) {
  bool used = false;
  // The text between two '%' goes out in one piece: every log line passes through here.
  for (size_t i = 0; i < format.size();) {
    size_t percent = std::min(format.find('%', i), format.size());
    out->append(format.substr(i, percent - i));
    if (percent + 1 >= format.size()) {
      out->append(format.substr(percent));  // a '%' at the very end, or nothing
      return;
    }
    char next = format[percent + 1];
    if (next == '%') {
      *out += '%';
      i = percent + 2;
    } else if (next == 's' && !used) {
      out->append(argument);
      used = true;
      i = percent + 2;
    } else {
      *out += '%';
      i = percent + 1;
    }
  }
}

std::string FormatLogLine(int kind, unsigned message, const char* argument, bool appendCommand, bool suppressInUndo) {
  if (Suppressed(kind, suppressInUndo)) return {};
  std::string line;
  AppendLogLine(&line, kind, message, argument, appendCommand, suppressInUndo);
  return line;
}

namespace {

void WriteLogLine(int kind, unsigned message, const char* argument, bool appendCommand, bool suppressInUndo,
                  const std::string_view* formatted) {
  if (Suppressed(kind, suppressInUndo)) return;
  LogState& state = Log();
  int32_t cap = state.maxLogFileSize.load(std::memory_order_relaxed);
  if (!LevelWrites(kind, state.logLevel.load(std::memory_order_relaxed), cap)) return;

  std::string bytes;
  bytes.reserve(256);  // most lines fit: one allocation
  AppendLogLine(&bytes, kind, message, argument, appendCommand, suppressInUndo, formatted);
  if (bytes.find('\n') != std::string::npos) {
    std::string line = std::move(bytes);
    bytes.clear();
    logfile::AppendTextMode(line, &bytes);
  }
  bytes.append("\r\n");

  std::lock_guard<std::mutex> lock(g_writeLock);
  const int64_t size = AppendToLog(g_logPath, bytes);
  if (size > cap) TrimLog(g_logPath, size / 16);
}

}  // namespace

void WriteLog(int kind, unsigned message, const char* argument, bool appendCommand, bool suppressInUndo) {
  WriteLogLine(kind, message, argument, appendCommand, suppressInUndo, nullptr);
}

void WriteLogText(LogKind kind, unsigned message, std::string_view text, bool appendCommand) {
  WriteLogLine(static_cast<int>(kind), message, nullptr, appendCommand, false, &text);
}

std::string ErrorCodeMessage(int32_t code, std::string_view text) {
  // In 64 bits, so that the most negative code has an absolute value too.
  int64_t number = 900 + std::llabs(static_cast<int64_t>(code));
  std::string_view format = MessageText(static_cast<unsigned>(number));
  return FormatMessageText(format.empty() ? "%s" : format, text);
}

void WriteLogProfileError(int kind, unsigned message, const ProfileReaderError& reader) {
  std::string text = ErrorCodeMessage(reader.ErrorCode(), reader.ErrorText());
  WriteLog(kind, message, text.c_str(), true, false);
}

void TrimLog(const std::string& dosPath, int64_t count) {
  if (count <= 0) return;
  win::FileHandle file = logfile::OpenWaiting(dosPath, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ,
                                              win::OPEN_EXISTING);
  if (!file) return;
  char buffer[kTrimStep];
  int64_t readPos = count, writePos = 0;
  for (;;) {
    size_t got = 0;
    // A failed step leaves the file at its old length; what was moved stays.
    if (!win::SetFilePointer(file, readPos, win::FILE_BEGIN) || !win::ReadFile(file, buffer, sizeof buffer, &got)) return;
    if (got == 0) break;
    readPos += static_cast<int64_t>(got);
    if (!win::SetFilePointer(file, writePos, win::FILE_BEGIN) || !win::WriteFile(file, buffer, got)) return;
    writePos += static_cast<int64_t>(got);
  }
  if (win::SetFilePointer(file, writePos, win::FILE_BEGIN)) win::SetEndOfFile(file);
}

}  // namespace agent
