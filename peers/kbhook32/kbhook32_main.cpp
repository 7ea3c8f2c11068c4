// kbhook32: the logon hook program's stand-in. Without -U it loads the hook: it records its start,
// stays resident (its process id in kbhook32.hook in the station root) and unloads when asked.
// With -U it asks the resident hook to unload and waits, a bounded time, until it has ended.
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/setup/record/peer_record.h"
#include "platform/process.h"
#include "platform/station.h"
#include "platform/usage.h"

namespace {

constexpr auto kUnloadWait = std::chrono::seconds(20);

constexpr const char* kUsage =
    "usage: KBHOOK32 [-U]\n"
    "The logon hook's stand-in: without -U it records its start and stays resident until asked to\n"
    "unload; with -U it asks the resident hook to unload and waits for its end.\n"
    "Runs in the station named by DESKWARD_STATION.\n";

std::string HookFile() { return win::StationPath("kbhook32.hook"); }

bool HasUnloadSwitch(const std::string& commandLine) {
  std::vector<std::string> args = win::SplitCommandLine(commandLine);
  for (size_t i = 1; i < args.size(); ++i) {
    if (::strcasecmp(args[i].c_str(), "-U") == 0 || ::strcasecmp(args[i].c_str(), "/U") == 0) return true;
  }
  return false;
}

pid_t ResidentHook() {
  std::ifstream in(HookFile());
  long pid = 0;
  return in >> pid && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

int Unload() {
  pid_t resident = ResidentHook();
  if (resident == 0 || ::kill(resident, SIGTERM) != 0) return 0;
  // The resident hook records its unload and then removes its file.
  auto deadline = std::chrono::steady_clock::now() + kUnloadWait;
  while (ResidentHook() == resident && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

int StayResident() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  {
    std::ofstream out(HookFile(), std::ios::trunc);
    out << ::getpid() << "\n";
    if (!out.flush()) return 1;
  }
  int signal = 0;
  ::sigwait(&stop, &signal);
  peers::RecordPeerEvent("unload");
  if (ResidentHook() == ::getpid()) ::unlink(HookFile().c_str());
  return 0;
}

}  // namespace

int main() {
  if (win::IsHelpRequest(win::CommandLineTail(win::GetCommandLine()))) return win::PrintUsage(kUsage);
  if (!win::RequireStation("kbhook32")) return 1;
  peers::RecordPeerEvent("start");
  return HasUnloadSwitch(win::GetCommandLine()) ? Unload() : StayResident();
}
