// apptally: the application meter's stand-in, run in the logged-on user's context. On Windows NT
// it serves the pipe "\\.\pipe\VantxTrnsit32ToAgent32" (one request and one reply per
// connection), on the 95 family it owns the window "Vantorix Application Meter". It answers the
// agent's restart question ("PromptExit") from [AppTally] of station.ini or from the terminal,
// and on "UserDist" runs the new user distributions of WSAGENT.USR. docs/apptally.md.
#include <cstdio>
#include <string>

#include "agent/link/site_settings.h"
#include "agent/script/seal_seed.h"
#include "peers/apptally/prompt_answer.h"
#include "peers/apptally/tally_settings.h"
#include "peers/apptally/user_runs.h"
#include "platform/message.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/station.h"
#include "platform/sysinfo.h"
#include "platform/usage.h"
#include "platform/window.h"

namespace {

// Serves an agent's requests in the user's session through one of two transports, which main picks
// by the station's family. The pipe loop and the window procedure recognise the same two requests
// and hand them to shared helpers, AnswerPrompt for the restart question and RunUserDistributions
// for the script. Both answer a distribution request before its work starts: the pipe replies and
// disconnects first, the window posts a message to its own thread. The seal settings are
// process-wide, so main sets them before either transport starts.
constexpr const char* kUsage =
    "usage: APPTALLY\n"
    "The application meter's stand-in, in the logged-on user's context: on NT it serves the meter's\n"
    "pipe, on the 95 family it owns the meter's window. It answers the agent's restart question\n"
    "([AppTally] PromptAnswer=restart|postpone|terminal of station.ini) and runs the new user\n"
    "distributions of WSAGENT.USR ([AppTally] AgentDirectory=, default C:\\DESKWARD\\). What it did\n"
    "goes to apptally.log in the station. Runs in the station named by DESKWARD_STATION.\n";

constexpr char kPipeName[] = "\\\\.\\pipe\\VantxTrnsit32ToAgent32";
constexpr char kWindowTitle[] = "Vantorix Application Meter";
constexpr std::uintptr_t kPromptWord = 0xFFFFFFFCu;
// The cast fills the whole pointer width: 0xFFFFFFFE at 32 bits, 0xFFFFFFFFFFFFFFFE at 64, while
// the word above stays 0xFFFFFFFC at either width. dwData is compared whole, so a sender must use
// these exact values.
constexpr std::uintptr_t kUserDistributionWord = static_cast<std::uintptr_t>(-2);
// Posted to the thread, not to a window, so the message loop of ServeWindow handles it and the
// window procedure never does.
constexpr win::UINT kRunUserDistributions = win::WM_USER + 1;

std::string UserName() {
  std::string name;
  win::GetUserName(&name);
  return name;
}

// The answer to a prompt record; true: postpone.
bool AnswerPrompt(const std::string& bytes) {
  apptally::PromptRequest request;
  // An unreadable record counts as consent: the false returned here becomes "restart" on the pipe
  // and 0 from the window.
  if (!apptally::ParsePromptRecord(bytes, &request)) {
    apptally::TallyLog("PromptExit: a record that cannot be read; the restart goes ahead");
    return false;
  }
  const apptally::TallySettings settings = apptally::ReadTallySettings();
  const bool postpone = apptally::UserPostpones(settings, request);
  apptally::TallyLog("PromptExit: [" + request.title + "] " + request.text + " wait " +
                     std::to_string(request.waitSeconds) + " s: " + (postpone ? "postponed" : "restart now"));
  return postpone;
}

void RunUserDistributions() {
  const apptally::TallySettings settings = apptally::ReadTallySettings();
  const apptally::UserRunCount count = apptally::RunNewUserDistributions(settings.agentDirectory);
  apptally::TallyLog("UserDist: " + std::to_string(count.distributions) + " distribution(s), " +
                     std::to_string(count.ran) + " line(s) run, " + std::to_string(count.failed) + " failed");
}

std::string ReadRequest(win::HPIPE pipe) {
  std::string request;
  char piece[512];
  while (true) {
    win::DWORD got = 0;
    const bool done = win::ReadFile(pipe, piece, sizeof piece, &got, nullptr);
    // Appended before the result is tested, because a read that fails with ERROR_MORE_DATA has
    // still filled the buffer. A message of 1200 bytes arrives as 512, 512 and 176, and only the
    // last read succeeds.
    request.append(piece, got);
    // Any other error ends the request with what has come so far; an empty request then matches no
    // keyword and is answered "unknown request".
    if (done || win::GetLastError() != win::ERROR_MORE_DATA) break;
  }
  return request;
}

int ServePipe() {
  // Message mode keeps each request a unit, which ReadRequest relies on to find its end without a
  // length field. There is a single instance, reused for one client after another.
  win::HPIPE pipe = win::CreateNamedPipeA(kPipeName, win::PIPE_ACCESS_DUPLEX,
                                          win::PIPE_TYPE_MESSAGE | win::PIPE_READMODE_MESSAGE | win::PIPE_WAIT, 1, 512,
                                          512, 0, nullptr);
  if (!pipe) {
    std::fprintf(stderr, "apptally: cannot serve %s: %s\n", kPipeName, win::DescribeError(win::GetLastError()).c_str());
    return 1;
  }
  apptally::TallyLog("serving " + std::string(kPipeName) + " as " + UserName());
  while (win::ConnectNamedPipe(pipe, nullptr)) {
    const std::string request = ReadRequest(pipe);
    const bool userDist = request.compare(0, 8, "UserDist") == 0;
    std::string reply = "unknown request";
    // Only the first 10 characters are compared here; the zero bytes and the three parts are left
    // to ParsePromptRecord.
    if (request.compare(0, 10, "PromptExit") == 0) reply = AnswerPrompt(request) ? "delay" : "restart";
    else if (userDist) reply = "UserDist accepted";
    win::DWORD written = 0;
    win::WriteFile(pipe, reply.data(), static_cast<win::DWORD>(reply.size()), &written, nullptr);
    win::DisconnectNamedPipe(pipe);
    // The agent does not wait for the user's lines to run.
    if (userDist) RunUserDistributions();
  }
  win::CloseHandle(pipe);
  return 0;
}

int ServeWindow() {
  const win::DWORD self = win::GetCurrentThreadId();
  // The value returned is the sender's reply: 1 means postponed or accepted, 0 means restart, and
  // 0 also goes to messages that are not recognised.
  win::HWND window = win::CreateTopLevelWindow(kWindowTitle, [self](win::HWND, win::UINT message, win::WPARAM,
                                                                    win::LPARAM lParam) -> win::LPARAM {
    if (message != win::WM_COPYDATA || !lParam) return 0;
    const auto* data = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
    if (data->dwData == kPromptWord) {
      // The length comes from cbData, not from a terminator, because the record has zero bytes
      // between its parts.
      const std::string bytes(static_cast<const char*>(data->lpData ? data->lpData : ""), data->cbData);
      return AnswerPrompt(bytes) ? 1 : 0;
    }
    if (data->dwData == kUserDistributionWord) {
      // Running the script here would hold the sender until the last line had finished; posting
      // lets it have its 1 at once.
      win::PostThreadMessage(self, kRunUserDistributions, 0, 0);
      return 1;
    }
    return 0;
  });
  if (!window) {
    std::fprintf(stderr, "apptally: cannot make the window: %s\n", win::DescribeError(win::GetLastError()).c_str());
    return 1;
  }
  win::PostCloseOnTerminate(self);
  apptally::TallyLog("window " + std::string(kWindowTitle) + " as " + UserName());
  for (bool running = true; running;) {
    win::WaitMessageTimeout(1000);
    win::MSG msg;
    // Empties the queue after each wait. A close does not break this inner loop, so a distribution
    // request already queued behind it is still run before the window goes.
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
      if (msg.message == win::WM_CLOSE || msg.message == win::WM_QUIT) running = false;
      else if (msg.message == kRunUserDistributions) RunUserDistributions();
    }
  }
  win::DestroyWindow(window);
  apptally::TallyLog("window closed");
  return 0;
}

}  // namespace

int main() {
  // Help comes before the station check, so the usage text can be printed without a station.
  if (win::IsHelpRequest(win::CommandLineTail(win::GetCommandLine()))) return win::PrintUsage(kUsage);
  if (!win::RequireStation("apptally")) return 1;
  agent::SiteSettings site;
  std::string err;
  if (!agent::ReadSiteSettings(agent::SiteSettingsPath(), &site, &err) ||
      !agent::SetSealSettings({site.sealRadix, site.defaultSeed})) {
    std::fprintf(stderr, "apptally: %s\n", err.c_str());
    return 1;
  }
  return win::Station()->family == win::Family::NT ? ServePipe() : ServeWindow();
}
