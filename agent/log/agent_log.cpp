// WriteLog, WriteLogProfileError and TrimLog.
#include "agent/log/agent_log.h"

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "agent/log/log_file.h"
#include "agent/log/message_catalogue.h"

namespace agent {

namespace {

std::mutex g_textLock;  // guards the two texts below
std::string g_agentDirectory;
std::string g_currentCommand;

// Writers in this process queue here, so none of them waits out a sharing violation against
// another thread of its own process; another process holding the file is waited for briefly.
std::mutex g_writeLock;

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
  if (argument && !formatted) out->append(FormatMessageText(text, argument));
  else out->append(text);
  if (appendCommand) {
    std::lock_guard<std::mutex> lock(g_textLock);
    if (!g_currentCommand.empty()) {
      out->append(", Command:");
      out->append(g_currentCommand);
    }
  }
}

}  // namespace

LogState& Log() {
  static LogState state;
  return state;
}

void SetAgentDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_textLock);
  g_agentDirectory = dir;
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
  bool used = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == 's' && !used) {
        out += argument;
        used = true;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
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
  AppendLogLine(&bytes, kind, message, argument, appendCommand, suppressInUndo, formatted);
  if (bytes.find('\n') != std::string::npos) {
    std::string line = std::move(bytes);
    bytes.clear();
    logfile::AppendTextMode(line, &bytes);
  }
  bytes.append("\r\n");
  std::string path = AgentDirectory() + "WSAGENT.LOG";

  std::lock_guard<std::mutex> lock(g_writeLock);
  int64_t size = 0;
  {
    // Other writers are denied while the line goes in, so no two lines interleave.
    win::FileHandle file = logfile::OpenWaiting(path, win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_ALWAYS);
    if (!file || !logfile::AppendBytes(file, bytes, &size)) return;
  }
  if (size > cap) TrimLog(path, size / 16);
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
