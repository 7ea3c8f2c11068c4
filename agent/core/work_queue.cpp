// WSAGENT.QUE and WSAGENT.OEX.
#include "agent/core/work_queue.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "agent/core/method_line_executor.h"
#include "agent/core/work_state.h"
#include "agent/link/manager_link.h"
#include "agent/log/agent_log.h"
#include "agent/script/script_line.h"
#include "agent/state/agent_settings.h"
#include "platform/file.h"
#include "platform/filesys.h"

namespace agent {

namespace {

constexpr size_t kQueueLineBuffer = 400;

// A piece of the file as a line reader with a buffer of that size gives it, and where it starts.
struct FilePiece {
  std::int64_t offset;
  std::string text;  // with its line feed, when it has one
};

bool ReadWhole(win::FileHandle& file, std::string* text) {
  char buffer[8192];
  size_t done = 0;
  while (win::ReadFile(file, buffer, sizeof buffer, &done)) {
    if (done == 0) return true;
    text->append(buffer, done);
  }
  return false;
}

std::vector<FilePiece> PiecesOf(std::string_view text, size_t bufferSize) {
  std::vector<FilePiece> pieces;
  std::int64_t offset = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    size_t take = end == std::string_view::npos ? text.size() : end + 1;
    take = std::min(take, bufferSize - 1);
    pieces.push_back({offset, std::string(text.substr(0, take))});
    text.remove_prefix(take);
    offset += static_cast<std::int64_t>(take);
  }
  return pieces;
}

struct QueueCall {
  std::string object, method, arguments;
};

bool ParseQueueLine(const std::string& line, QueueCall* call) {
  char object[40] = {}, method[64] = {}, arguments[256] = {};
  if (std::sscanf(line.c_str(), "%39[^,] , %63[^,] , %255[^\n]", object, method, arguments) == 3 ||
      std::sscanf(line.c_str(), "%39[^,] , %63[^\n]", object, method) == 2) {
    *call = {object, method, arguments};
    for (std::string* field : {&call->method, &call->arguments})
      if (!field->empty() && field->back() == '\r') field->pop_back();
    return true;
  }
  return false;
}

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool IsComment(const std::string& piece) { return piece.empty() || piece[0] == '\n' || piece[0] == '\r' || piece[0] == ';'; }

// ";" over the first character of the line at offset.
bool MarkDone(win::FileHandle& file, std::int64_t offset) {
  return win::SetFilePointer(file, offset, win::FILE_BEGIN) && win::WriteFile(file, ";", 1);
}

}  // namespace

void AppendToFile(const std::string& path, const std::string& text) {
  win::FileHandle file = win::CreateFile(path, win::GENERIC_WRITE, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                         win::OPEN_ALWAYS);
  if (file) win::AppendFile(file, text.data(), text.size());
}

std::string ChangedPasswordLine(const std::string& computerNetworkName, const std::string& userNetworkName) {
  return std::string(kManagerBatchObject) + ",ChangedPassword," + computerNetworkName + "," + userNetworkName + "\n";
}

void SendQueue(const std::string& path, ManagerEndpoint* link) {
  ManagerEndpoint own;
  ManagerEndpoint& holder = link ? *link : own;
  win::FileHandle file = win::CreateFile(path, win::GENERIC_READ | win::GENERIC_WRITE,
                                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
  if (!file) return;
  std::string text;
  const bool read = ReadWhole(file, &text);
  bool keep = !read;
  // A status an earlier call of the run left on its link (a refused transfer, say) would answer
  // the first line without sending it, and that line would be logged and deleted unsent.
  if (holder.remote && holder.remote->m_status != transport::StatusOk) DropManagerEndpoint(holder, false);
  for (const FilePiece& piece : read ? PiecesOf(text, kQueueLineBuffer) : std::vector<FilePiece>{}) {
    QueueCall call;
    // A line marked sent by an earlier send that was cut off or stopped.
    if (IsComment(piece.text) || !ParseQueueLine(piece.text, &call)) continue;
    RunManagerMethod(holder, call.object, call.method, call.arguments);
    CRemote* remote = holder.remote.get();
    if (!remote) continue;
    // No link could be made at all: the lines stay for the next attempt, as for a busy manager.
    if (remote->m_partnerName[0] == '\0') {
      keep = true;
      break;
    }
    const unsigned status = remote->m_status;
    if (status == transport::StatusUnreachable || status == transport::StatusBusy ||
        status == transport::StatusTryLater) {
      keep = true;
      break;
    }
    if (status != transport::StatusOk) {
      WriteLog(LogKind::Error, 3047 /* "Unable to execute line in queue file : %s" */,
               WithoutLineEnd(piece.text) + "(" + remote->m_reply + ")");
      remote->m_status = transport::StatusOk;
    }
    // Marked at once, as the pending methods are: a send cut off before the file is removed, or
    // stopped by a busy manager, goes on after this line instead of reporting it twice.
    MarkDone(file, piece.offset);
  }
  file.Close();
  if (!keep) win::DeleteFile(path);
  // A busy answer left on the run's link would be taken by its next transfer for a busy connection
  // and waited out for minutes before the link is made again; the queue then waited for that too.
  if (!link || keep) DropManagerEndpoint(holder, false);
}

void RunPendingMethods(const std::string& path) {
  win::FileHandle file = win::CreateFile(path, win::GENERIC_READ | win::GENERIC_WRITE,
                                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
  if (!file) return;
  std::string text;
  if (!ReadWhole(file, &text)) return;
  ManagerLink& link = TheManagerLink();
  TakeLinkSettings(link);
  SetMethodFileRunning(link, true);
  std::unique_ptr<MethodLineExecutor> executor = MakeMethodExecutor();
  const std::int32_t logLevel = Log().logLevel.load();
  WorkState& work = TheWorkState();
  work.connectionPassword = Settings().transportPassword;
  bool stopped = false;
  // A line that restarts the system counts as done before the restart, so that it does not ask
  // again after it; when the system stays up the line is put back.
  std::int64_t current = 0;
  char currentFirst = ';';
  auto writeFirst = [&](const char* first) {
    if (win::SetFilePointer(file, current, win::FILE_BEGIN)) win::WriteFile(file, first, 1);
  };
  executor->SetRestartHooks([&] { writeFirst(";"); }, [&] { writeFirst(&currentFirst); });
  for (const FilePiece& piece : PiecesOf(text, kLineBufferSize)) {
    current = piece.offset;
    currentFirst = piece.text.empty() ? ';' : piece.text[0];
    if (IsComment(piece.text)) continue;
    std::string line;
    if (!VerifySeal(WithoutLineEnd(piece.text), &line)) {
      WriteLog(LogKind::Error, 3047 /* "Unable to execute line in queue file : %s" */, WithoutLineEnd(piece.text));
    } else {
      SetCurrentCommand(line);
      const int result = executor->Execute(line);
      SetCurrentCommand("");
      Log().logLevel = logLevel;
      if (result == MethodStop) {
        stopped = true;
        break;
      }
    }
    // Marked at once: an interrupted run goes on after the last line done.
    if (!MarkDone(file, piece.offset)) {
      stopped = true;
      break;
    }
  }
  executor.reset();
  SetMethodFileRunning(link, false);
  Log().logLevel = logLevel;
  work.connectionPassword = work.builtInConnectionPassword.load();
  file.Close();
  if (!stopped) win::DeleteFile(path);
}

}  // namespace agent
