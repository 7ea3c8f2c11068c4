// WriteLog and TrimLog.
#include "agent/core/log/agent_log.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "agent/core/log/message_catalogue.h"
#include "platform/file.h"

namespace agent {

namespace {

// Builds numbered log lines and appends them to WSAGENT.LOG, cutting the oldest bytes once the
// file grows past its cap. WriteLog has FormatLogLine build the text from the message catalogue
// and the current command, drops what level or cap rules out, then writes and trims under
// g_writeLock. The two locks are never held together: directory and command are copied out under
// g_textLock before g_writeLock is taken.
std::mutex g_textLock;  // guards the two texts below
std::string g_agentDirectory;
std::string g_currentCommand;

// Writers in this process queue here; another process holding the file is waited for briefly.
std::mutex g_writeLock;
constexpr int kOpenAttempts = 200;
constexpr auto kOpenPause = std::chrono::milliseconds(5);

// An error reads "X->" unless the caller marked it suppressInUndo, which turns it into "E->".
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

// Read sharing shuts out a second writer, so a sharing violation means another handle is open and
// is retried: 200 attempts with 199 pauses of 5 ms, about one second. Other errors return an empty
// handle at once.
win::FileHandle OpenShared(const std::string& path, win::DWORD disposition) {
  for (int attempt = 0;; ++attempt) {
    win::FileHandle file = win::CreateFile(path, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, disposition);
    if (file || win::GetLastError() != win::ERROR_SHARING_VIOLATION || attempt + 1 >= kOpenAttempts) return file;
    std::this_thread::sleep_for(kOpenPause);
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

// The argument is not scanned again, so a "%" inside it stays. With argument "X", "%s at 50%% %s"
// gives "X at 50% %s".
std::string FormatMessageText(const std::string& format, const std::string& argument) {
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
  if (kind == 3 && suppressInUndo && Log().undoMode.load() != 0) return {};
  char number[16];
  std::snprintf(number, sizeof number, "WA%05u", message);
  // Message 4024 as a plain error starts "WA04024X->".
  std::string line = number;
  line += KindPrefix(kind, suppressInUndo);
  std::string text = LoadMessage(message);
  line += argument ? FormatMessageText(text, argument) : text;
  if (appendCommand) {
    std::string command = CurrentCommand();
    if (!command.empty()) line += ", Command:" + command;
  }
  return line;
}

void WriteLog(int kind, unsigned message, const char* argument, bool appendCommand, bool suppressInUndo) {
  std::string line = FormatLogLine(kind, message, argument, appendCommand, suppressInUndo);
  if (line.empty()) return;
  LogState& state = Log();
  int32_t level = state.logLevel.load();
  int32_t cap = state.maxLogFileSize.load();
  if (cap == 0 || level == 0 || (level == 1 && kind == 4)) return;
  line += "\r\n";
  std::string path = AgentDirectory() + "WSAGENT.LOG";
  std::lock_guard<std::mutex> lock(g_writeLock);
  // The inner block closes the file before TrimLog reopens it; with the handle still open, that
  // second open would meet a sharing violation.
  int64_t size;
  {
    win::FileHandle file = OpenShared(path, win::OPEN_ALWAYS);
    if (!file) return;
    if (!win::SetFilePointer(file, 0, win::FILE_END) || !win::WriteFile(file, line.data(), line.size())) return;
    size = win::GetFileSize(file);
  }
  // With a cap of 20000, a file of 20800 bytes loses its first 1300.
  if (size > cap) TrimLog(path, size / 16);
}

void TrimLog(const std::string& dosPath, int64_t count) {
  if (count <= 0) return;
  win::FileHandle file = OpenShared(dosPath, win::OPEN_EXISTING);
  if (!file) return;
  char buffer[2048];
  // writePos stays count bytes behind readPos, so a write covers only bytes already read.
  int64_t readPos = count, writePos = 0;
  for (;;) {
    size_t got = 0;
    if (!win::SetFilePointer(file, readPos, win::FILE_BEGIN) || !win::ReadFile(file, buffer, sizeof buffer, &got)) return;
    if (got == 0) break;
    readPos += static_cast<int64_t>(got);
    if (!win::SetFilePointer(file, writePos, win::FILE_BEGIN) || !win::WriteFile(file, buffer, got)) return;
    writePos += static_cast<int64_t>(got);
  }
  // Shortening comes last, when all kept bytes have moved; a count beyond the end leaves an empty
  // file.
  if (win::SetFilePointer(file, writePos, win::FILE_BEGIN)) win::SetEndOfFile(file);
}

}  // namespace agent
