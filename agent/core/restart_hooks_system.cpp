// AgentSystemActions.
#include "agent/core/restart_hooks_system.h"

#include <mutex>

#include "agent/core/restart_hooks.h"
#include "agent/link/administrator_logon.h"
#include "agent/log/agent_log.h"
#include "agent/link/manager_link.h"
#include "agent/link/path_operations.h"
#include "agent/methods/file_service.h"
#include "agent/script/distribution_state.h"
#include "agent/script/status_report.h"
#include "agent/state/agent_settings.h"
#include "platform/filesys.h"
#include "agent/script/script_line.h"
#include "agent/ui/meter_link.h"
#include "agent/ui/restart_prompt.h"
#include "platform/message.h"
#include "platform/process.h"
#include "platform/shutdown.h"
#include "platform/sysinfo.h"

namespace agent {

namespace {

std::mutex g_subjectLock;
RestartSubjectSource g_subject;
std::function<bool()> g_stopRequested;  // set once, before any work thread runs
std::function<void()> g_failDistribution;  // the runner's: the refused distribution fails

// The script line being run when it is a method line (a RestartSystem line of the script); empty
// for the restart the interpreter asks for at COPYMARK, which must stay in place.
std::string RestartingLine() {
  const std::string stored = CurrentCommand();
  const std::string_view text = ScriptLine::Parse(stored).text;
  return text.substr(0, 6) == "OLE_OA" ? stored : std::string();
}

}  // namespace

void WireRunnerRestartHooks(AgentMethodExecutor& executor, const std::string& script) {
  executor.SetRestartHooks([script] { PrepareForRestart({script, RestartingLine()}); },
                           [script] { ResumeAfterRestart({script, RestartingLine()}); });
  SetRestartSubjectSource([](RestartSubject* subject) {
    const RunningDistribution& d = TheDistribution();
    subject->distribution = d.identifier.empty() ? d.name : d.identifier;
    subject->progressMark = CurrentCommand();
    return !subject->distribution.empty();
  });
  // The refused distribution is reported as failed: its state says so, also for a later run.
  std::lock_guard<std::mutex> guard(g_subjectLock);
  g_failDistribution = [script] {
    TheDistribution().outcome = OutcomeFailed;
    FileOpContext ctx;
    SaveState(ctx, script);
    // As for any failed distribution: its user lines go, and its report is queued now (which
    // also keeps the end of the distribution from reporting it again).
    win::DeleteFile(Settings().agentDirectory + "WSAGENT.UTP");
    QueueStatusReport(Settings().runRemoteServer);
    SaveState(ctx, script);
  };
}

void ForgetRestartCount(const std::string& distribution) {
  if (!distribution.empty()) AgentRestartCounter().Forget(distribution);
}

int AgentSystemActions::PromptUser(const std::string& promptData, char separator, const std::string& localName,
                                   std::string* message) {
  return agent::PromptUser(promptData, separator, localName, message);
}

bool AgentSystemActions::AllowRestart(std::string* message) {
  RestartSubject subject;
  {
    std::lock_guard<std::mutex> guard(g_subjectLock);
    if (!g_subject || !g_subject(&subject)) return true;
  }
  std::string why;
  if (AgentRestartCounter().Allow(subject, &why)) return true;
  WriteLog(LogKind::Error, 3026 /* "%s" */, why);
  *message = why;
  std::function<void()> fail;
  {
    std::lock_guard<std::mutex> guard(g_subjectLock);
    fail = g_failDistribution;
  }
  if (fail) fail();
  return false;
}

bool AgentSystemActions::RequestRestart() {
  const bool nt = OnWindowsNt();
  // The shutdown privilege is the agent's own; the platform grants it to the service's account.
  if (nt) TheAdministratorLogon().PauseImpersonation();
  if (nt && win::InitiateSystemShutdown("", "", 0, false, true)) return true;
  return win::ExitWindowsEx(win::EWX_REBOOT, 0);
}

void AgentSystemActions::WaitTurn() {
  win::MSG msg;
  while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
    // A close or quit is the agent's stop: it comes back for the main loop to see.
    if (msg.message == win::WM_CLOSE || msg.message == win::WM_QUIT) {
      win::PostThreadMessage(win::GetCurrentThreadId(), msg.message, msg.wParam, msg.lParam);
      break;
    }
    win::TranslateMessage(&msg);
    win::DispatchMessage(&msg);
  }
  win::Sleep(1000);
}

uint32_t AgentSystemActions::TickCount() { return win::GetTickCount(); }

bool AgentSystemActions::ShuttingDown() { return g_stopRequested && g_stopRequested(); }

int AgentSystemActions::CopyPath(FileOpContext& ctx, const std::string& source, const std::string& destination,
                                 uint32_t flags, const std::string& localName, const LockedDirectories* locked,
                                 const NotificationSink& sink) {
  EngineLocalPaths local;
  PathCall call{TheManagerLink(), local, ctx, localName, locked, NotifyTarget{sink.Target(), sink.Message()}};
  return agent::CopyPath(call, source, destination, flags);
}

AgentSystemActions& TheSystemActions() {
  static AgentSystemActions actions;
  return actions;
}

void SetRestartStopSource(std::function<bool()> stopRequested) { g_stopRequested = std::move(stopRequested); }

void SetRestartSubjectSource(RestartSubjectSource source) {
  std::lock_guard<std::mutex> guard(g_subjectLock);
  g_subject = std::move(source);
}

}  // namespace agent
