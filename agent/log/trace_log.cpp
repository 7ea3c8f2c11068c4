// The line trace and the operation trace.
#include "agent/log/trace_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "agent/log/log_file.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/station.h"

namespace agent {

namespace {

constexpr size_t kScriptLineShown = 80;
constexpr char kBanner[] = "\n*******************************************************************\n";

// The Windows directory as the station names it; empty without a station.
std::string WindowsDirectory() {
  const win::StationConfig* station = win::Station();
  return station ? station->windowsDir : std::string();
}

// dir and name with one "\" between them.
std::string InDirectory(std::string dir, const char* name) {
  // An empty dir also gets the "\", so without a station the name lands in the root of the current
  // drive.
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir + name;
}

// Opens the file anew for each text and lets others write meanwhile. When the open fails the text
// is dropped without a retry.
void AppendSharedText(const std::string& path, std::string_view text) {
  std::string bytes;
  logfile::AppendTextMode(text, &bytes);
  win::FileHandle file = win::CreateFile(path, win::GENERIC_WRITE, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                         win::OPEN_ALWAYS);
  if (file) logfile::AppendBytes(file, bytes);
}

struct LineTrace {
  std::mutex lock;  // serialises every write and the set-up
  // Atomic so that callers can test for a disabled trace without taking the lock; path may be read
  // only under the lock.
  std::atomic<bool> on{false};
  std::string path;
};

LineTrace& TheLineTrace() {
  static LineTrace trace;
  return trace;
}

// The process-wide operation trace: the path of the open file, the file, the level.
struct OperationTrace {
  std::mutex lock;
  std::string path;
  // Empty while no trace is open or when the open failed; the writers test this, not level.
  win::FileHandle file;
  int32_t level = 0;
};

OperationTrace& TheOperationTrace() {
  static OperationTrace trace;
  return trace;
}

// HH:MM:SS and MM/DD/YY of the local time. Called under the operation trace's lock.
void LocalClock(char (&time)[16], char (&date)[16]) {
  std::time_t now = std::time(nullptr);
  // localtime may return a buffer shared by the whole process; the lock keeps two trace calls from
  // overwriting it for each other.
  const std::tm* local = std::localtime(&now);
  if (!local || !std::strftime(time, sizeof time, "%H:%M:%S", local) ||
      !std::strftime(date, sizeof date, "%m/%d/%y", local)) {
    time[0] = date[0] = '\0';
  }
}

// The caller must hold trace.lock. Code already under the lock writes through here, since
// TraceWrite would lock the same non-recursive mutex again.
void WriteOpenTrace(OperationTrace& trace, std::string_view text) {
  if (!trace.file) return;
  std::string bytes;
  logfile::AppendTextMode(text, &bytes);
  // Unbuffered: the text is in the file when the write returns, which is the flush asked for.
  logfile::AppendBytes(trace.file, bytes);
}

// before, then the time and date, then after.
void WriteClockLine(OperationTrace& trace, const char* before, const char* after) {
  char time[16], date[16];
  LocalClock(time, date);
  // The longest line now is the start line: 17 characters before the clock, then 8 + 1 + 8, so 34
  // and the terminator. Longer texts around the clock would be cut at 63.
  char line[64];
  std::snprintf(line, sizeof line, "%s%s %s%s", before, time, date, after);
  WriteOpenTrace(trace, line);
}

}  // namespace

// May be called again to reread the settings: the trace is switched off first, so each early
// return leaves it off.
void InitLineTrace() {
  LineTrace& trace = TheLineTrace();
  std::lock_guard<std::mutex> lock(trace.lock);
  trace.on = false;
  trace.path.clear();
  std::string windows = WindowsDirectory();
  if (windows.empty()) return;
  std::string ini = InDirectory(windows, "DWTRACE.INI");
  // The default of 1 means a missing file or key keeps the trace off; it takes LogLevel 2 or more
  // to enable it.
  if (static_cast<int32_t>(win::GetPrivateProfileInt("DESKWARD", "LogLevel", 1, ini.c_str())) <= 1) return;
  while (!windows.empty() && windows.back() == '\\') windows.pop_back();
  std::string fallback = windows + "\\DWTRACE.LOG";
  win::GetPrivateProfileString("DESKWARD", "LogFile", fallback.c_str(), &trace.path, win::MAX_PATH, ini.c_str());
  // Set last, once the path is complete.
  trace.on = !trace.path.empty();
}

bool LineTraceOn() { return TheLineTrace().on.load(); }

void TraceLine(std::string_view text) {
  LineTrace& trace = TheLineTrace();
  if (!trace.on.load()) return;
  std::lock_guard<std::mutex> lock(trace.lock);
  // Tested again because InitLineTrace may have switched the trace off between the first test and
  // the lock.
  if (trace.on) AppendSharedText(trace.path, text);
}

void TraceScriptLine(std::string_view line) {
  if (!LineTraceOn()) return;
  std::string text = "Line-";
  // Only the script text is cut, before the line feed is added, so a 100-character line still ends
  // properly: "Line-", 80 characters and the line end.
  text.append(line.substr(0, kScriptLineShown));
  text += '\n';
  TraceLine(text);
}

void TraceOpen(const std::string& path, int32_t level) {
  OperationTrace& trace = TheOperationTrace();
  std::lock_guard<std::mutex> lock(trace.lock);
  // A trace still open is closed here without its "Log ended" line. With a level of 0 or less
  // nothing is opened in its place.
  trace.file.Close();
  if (level > 0) {
    trace.path = path.empty() ? InDirectory(WindowsDirectory(), "dwtrace.log") : path;
    // OPEN_ALWAYS keeps what an existing file holds. Write sharing matters because the line
    // trace's default file has the same name in the same directory, and both may append to it.
    trace.file = win::CreateFile(trace.path, win::GENERIC_READ | win::GENERIC_WRITE,
                                 win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_ALWAYS);
    WriteClockLine(trace, "\n\nLog started at ", "");
  }
  // Recorded even when the open failed, so a positive TraceLevel does not prove that TraceIsOpen.
  trace.level = level;
}

void TraceWrite(const char* format, ...) {
  OperationTrace& trace = TheOperationTrace();
  std::lock_guard<std::mutex> lock(trace.lock);
  if (!trace.file) return;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the formatting pass needs its own copy, made beforehand.
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    // One byte more than the text, for the terminator vsnprintf writes; pop_back removes it so
    // that it does not reach the file.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
    WriteOpenTrace(trace, text);
  }
  va_end(again);
}

void TraceClose() {
  OperationTrace& trace = TheOperationTrace();
  std::lock_guard<std::mutex> lock(trace.lock);
  if (trace.file) {
    // Must come before Close, as writes without an open file are dropped.
    WriteClockLine(trace, "Log ended at ", "\n");
    trace.file.Close();
  }
  trace.level = 0;
}

int32_t TraceLevel() {
  OperationTrace& trace = TheOperationTrace();
  std::lock_guard<std::mutex> lock(trace.lock);
  return trace.level;
}

bool TraceIsOpen() {
  OperationTrace& trace = TheOperationTrace();
  std::lock_guard<std::mutex> lock(trace.lock);
  return static_cast<bool>(trace.file);
}

void BeginOperationTrace(const char* section, std::string_view operationName) {
  std::string ini = InDirectory(WindowsDirectory(), "dwtrace.ini");
  std::string path;
  win::GetPrivateProfileString(section, "LogFile", "", &path, win::MAX_PATH, ini.c_str());
  // Without a LogLevel key the level is 0, TraceOpen opens nothing and the two writes below have
  // no effect.
  auto level = static_cast<int32_t>(win::GetPrivateProfileInt(section, "LogLevel", 0, ini.c_str()));
  TraceOpen(path, level);
  TraceWrite("%s", kBanner);
  // The precision bounds the read, as a string_view need not end in a null. An operation named
  // "Copy" gives "CopyBegin".
  TraceWrite("%.*sBegin\n", static_cast<int>(operationName.size()), operationName.data());
}

void EndOperationTrace(std::string_view closingRemark) {
  // Passed as an argument, not as the format, so a "%" in the remark is written as it stands.
  TraceWrite("%.*s", static_cast<int>(closingRemark.size()), closingRemark.data());
  TraceClose();
}

}  // namespace agent
