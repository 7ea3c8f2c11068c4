// RunNewUserDistributions: the meter's executor knows the methods of the user's side (programs to
// start, the restart of Windows, the package log); the rest is not the user's work.
#include "peers/apptally/user_runs.h"

#include <algorithm>

#include "agent/log/agent_log.h"
#include "agent/log/message_catalogue.h"
#include "agent/methods/method_executor.h"
#include "agent/methods/method_executor_line.h"
#include "agent/methods/variable_table.h"
#include "agent/script/profile_operations.h"
#include "agent/script/script_file.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
#include "peers/apptally/tally_settings.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/shutdown.h"
#include "platform/sysinfo.h"

namespace apptally {

namespace {

// Works through the sealed lines of the user script and marks each handled line done in the file,
// so that a later request passes it over. RunNewUserDistributions takes the mutex, gets the
// accepted seeds from the script's own Password value, builds an executor with the methods of
// RegisterUserMethods, and reads the script again and again until a pass makes no progress.
// VerifyUserLine stands before every execution and changes the process-wide seal seed as it goes.
constexpr unsigned kMutexWaitMs = 30000;

std::string UserName() {
  std::string name;
  win::GetUserName(&name);
  return name;
}

std::string ComputerName() {
  std::string name;
  win::GetComputerName(&name);
  return name;
}

// Every report of a line goes to apptally.log.
class MeterExecutor : public agent::MethodExecutor {
 public:
  using MethodExecutor::MethodExecutor;
  void Report(int level, unsigned message, const std::string& argument, bool withCommand) override {
    // The base call comes first because the logged text is taken from LastMessage, not from the
    // arguments.
    MethodExecutor::Report(level, message, argument, withCommand);
    TallyLog("  report " + std::to_string(level) + ": " + LastMessage());
  }
};

void RegisterUserMethods(agent::BuiltinMethods& table) {
  table.Register("SystemEditor", "WinExec", [](agent::MethodExecutor& e, const agent::MethodLine& line,
                                               std::string* message, uint32_t*) {
    std::string command = line.data;
    uint32_t flags = agent::kStartCommandType;
    if (!e.ExpandVariables(&command, message, '\\', &flags)) return static_cast<int>(agent::MethodFailed);
    const win::UINT started = win::WinExec(command, win::SW_SHOWNORMAL);
    TallyLog("  WinExec " + command + " as " + UserName() + ": " + std::to_string(started));
    // WinExec reports success as a value above 31; smaller values are error codes, such as 2 for a
    // file not found.
    if (started > 31) return static_cast<int>(agent::MethodOk);
    *message = "WinExec " + command + " failed with " + std::to_string(started);
    return static_cast<int>(agent::MethodFailed);
  });
  table.Register("SystemEditor", "RestartWindows", [](agent::MethodExecutor&, const agent::MethodLine&,
                                                      std::string* message, uint32_t*) {
    // This only starts the restart and returns, so the program may go on for a while afterwards.
    const bool started = win::ExitWindowsEx(win::EWX_REBOOT, 0);
    TallyLog(std::string("  RestartWindows: ") + (started ? "restart started" : "refused"));
    if (!started) *message = "the restart was refused (error " + std::to_string(win::GetLastError()) + ")";
    return static_cast<int>(started ? agent::MethodOk : agent::MethodFailed);
  });
  for (const char* name : {"LogInformation", "LogWarning", "LogError"}) {
    // The lambda keeps a copy of the pointer; it stays valid after the loop because the names are
    // string literals.
    table.Register("PackageEditor", name, [name](agent::MethodExecutor& e, const agent::MethodLine& line,
                                                 std::string* message, uint32_t*) {
      std::string text = line.data;
      uint32_t flags = agent::kStartCommandType;
      if (!e.ExpandVariables(&text, message, '\\', &flags)) return static_cast<int>(agent::MethodFailed);
      TallyLog(std::string("  ") + name + ": " + text);
      return static_cast<int>(agent::MethodOk);
    });
  }
}

bool IsRestartLine(const std::string& text) {
  const agent::MethodLine line = agent::MethodLine::Parse(text);
  // This pair must match the registration in RegisterUserMethods. If they drifted apart, a restart
  // would be marked only after it ran, and could run again after the reboot.
  return agent::EqualsNoCase(line.editor, "SystemEditor") && agent::EqualsNoCase(line.method, "RestartWindows");
}

// The seal of a line of the user script is valid under one of the seeds its Password names.
bool VerifyUserLine(const std::string& stored, const std::vector<uint32_t>& seeds, std::string* text) {
  const std::optional<uint32_t> seed = agent::SeedOfLine(stored);
  // A line names its own seed, so a seal that fits is not enough: the seed must also be listed in
  // the script's Password.
  if (!seed || std::find(seeds.begin(), seeds.end(), *seed) == seeds.end()) return false;
  // VerifySeal takes no seed argument and uses the one set here, so the order matters. The seed
  // stays set after the return.
  agent::SetSealSeed(*seed);
  return agent::VerifySeal(stored, text);
}

}  // namespace

UserRunCount RunNewUserDistributions(const std::string& agentDirectory) {
  UserRunCount count;
  const std::string script = agentDirectory + "WSAGENT.USR";
  win::HMUTEX mutex = win::CreateMutex(nullptr, false, "WsAgentUsrMutex");
  // A mutex that could not be made is turned into WAIT_FAILED, so one test covers both failures.
  const win::DWORD waited = mutex ? win::WaitForSingleObject(mutex, kMutexWaitMs) : win::WAIT_FAILED;
  // An abandoned mutex is still acquired: its last owner ended without releasing it, and ownership
  // has passed to this thread, which must release it.
  if (waited != win::WAIT_OBJECT_0 && waited != win::WAIT_ABANDONED) {
    TallyLog("UserDist: the user mutex was not free; WSAGENT.USR is left for the next request");
    if (mutex) win::CloseHandle(mutex);
    return count;
  }
  agent::FileOpContext ctx;
  std::string password;
  agent::ReadProfileValue(ctx, script, "Control", "Password", "", &password, 4096);
  const std::vector<uint32_t> seeds = agent::SeedsOfPassword(password);
  agent::BuiltinMethods methods;
  RegisterUserMethods(methods);
  agent::MethodExecutorSetup setup;
  setup.localName = ComputerName();
  setup.client = &agent::TheVariableTable();
  // The executor is given a pointer to the table, so methods is declared before it and outlives
  // it.
  setup.builtins = &methods;
  MeterExecutor executor(std::move(setup));
  agent::CommandBuffer buffer;
  bool progress = true;
  while (progress && agent::ReadCommands(ctx, script, &buffer)) {
    // Only a line marked done sets this again. A pass that finds just COPYMARK, or cannot mark its
    // first line, therefore ends the outer loop instead of reading the same lines for ever.
    progress = false;
    for (const std::string& stored : buffer.lines) {
      std::string text;
      // text can be relied on only when this is true, which is why the keyword and the log entry
      // of an unsealed line come from stored.
      const bool sealed = VerifyUserLine(stored, seeds, &text);
      // COPYMARK stays live: the agent inserts the next user distributions beside it.
      if (agent::KeywordOf(sealed ? text : stored) == "COPYMARK") continue;
      if (!sealed) {
        TallyLog("UserDist: a line without a valid seal is not run: " + stored);
        ++count.failed;
      } else if (agent::KeywordOf(text) == "START_DISTRIBUTION") {
        ++count.distributions;
        TallyLog("UserDist: distribution " + agent::GetField(text, 2) + " " + agent::GetField(text, 6) + " " +
                 agent::GetField(text, 7) + " for " + UserName());
      } else if (agent::IsMethodLine(text)) {
        // The restart may end this program before the mark: marked first, it cannot run again after it.
        const bool restarts = IsRestartLine(text);
        // If the mark cannot be written, the restart is not run at all; otherwise each new request
        // could restart the machine again.
        if (restarts && !agent::MarkLineDone(ctx, script, stored, &buffer.markHint)) break;
        const int result = executor.Execute(text, agent::NotificationSink());
        TallyLog("  ran: " + text + " -> " + std::to_string(result));
        ++(result == agent::MethodOk ? count.ran : count.failed);
        // Already marked above, so the common marking below is skipped. Lines after the restart
        // still run until the system ends this program.
        if (restarts) {
          progress = true;
          continue;
        }
      } else {
        TallyLog("UserDist: not a line for the user's context: " + text);
        ++count.failed;
      }
      // Failed, unsealed and foreign lines get here too and are marked like the rest: they count
      // as failed once and are not tried again.
      if (!agent::MarkLineDone(ctx, script, stored, &buffer.markHint)) break;
      progress = true;
    }
  }
  win::ReleaseMutex(mutex);
  win::CloseHandle(mutex);
  return count;
}

}  // namespace apptally
