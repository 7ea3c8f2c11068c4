// PrepareForRestart and ResumeAfterRestart.
#include "agent/core/restart_hooks.h"

#include <memory>

#include "agent/core/listener.h"
#include "agent/core/transport_events.h"
#include "agent/core/work_state.h"
#include "agent/link/manager_method.h"
#include "agent/log/agent_log.h"
#include "agent/methods/variable_names.h"
#include "agent/methods/file_op_context.h"
#include "agent/script/profile_operations.h"
#include "agent/script/script_file.h"
#include "agent/setup/security_settings.h"
#include "agent/setup/service_setup.h"
#include "agent/state/agent_settings.h"
#include "platform/filesys.h"
#include "platform/profile.h"

namespace agent {

namespace {

// Readies the agent for a system restart and puts it back to work if the restart does not come.
// PrepareForRestart reports a missing service, copies the log and undo files to the remote source,
// marks the asking line done and drops the listener. ResumeAfterRestart undoes the last two steps,
// so it needs the same script and line that PrepareForRestart was given. Both work on the
// process-wide settings and listener.
bool Exists(const std::string& path) { return win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

// The word must be given in upper case, since only the agent type is folded; it matches as a
// substring.
bool HasWord(const std::string& agentType, const char* word) {
  return UpperCased(agentType).find(word) != std::string::npos;
}

// Sends the agent directory's file to the remote directory under the same name.
void SendToRemoteDirectory(CRemote& remote, const std::string& fileName, const std::string& remoteDirectory) {
  const std::string local = Settings().agentDirectory + fileName;
  // A status left by a failed connect skips the transfer, and the file is then reported as not
  // sent.
  if (remote.m_status == 0 &&
      remote.PutFile(local.c_str(), (remoteDirectory + "\\" + fileName).c_str(), nullptr, 0, 0) == 0)
    return;
  WriteLog(LogKind::Error, 3010 /* "Unable to send file %s to script directory" */, local);
  // Clearing the status gives the next file its own attempt instead of failing it on this one's
  // error.
  remote.m_status = 0;
}

// Acts only while running from a remote source whose path has a directory part: "SRV\DIST\RUN.INI"
// gives "SRV\DIST", and the log goes to "SRV\DIST\WSAGENT.LOG".
void SendRunFiles() {
  const AgentSettings& s = Settings();
  WorkState& work = TheWorkState();
  const size_t slash = s.remoteSource.find_last_of('\\');
  if (work.runningFromRemoteSource.load() == 0 || slash == std::string::npos) return;
  // The built-in password is in force only for this transfer; the settings' transport password
  // replaces it at the end, also when there was nothing to send.
  work.connectionPassword = work.builtInConnectionPassword.load();
  const std::string remoteDirectory = s.remoteSource.substr(0, slash);
  const bool sendLog = Log().logLevel.load() != 0 && Exists(s.agentDirectory + "WSAGENT.LOG");
  const bool sendUndo = s.maxNumberOfUndos != 0 && Exists(s.agentDirectory + "WSAGENT.UND");
  if (sendLog || sendUndo) {
    std::unique_ptr<CRemote> remote(new CRemote(s.transportType.c_str()));
    if (remote->m_status == 0) remote->Connect(ManagerPartner().c_str());
    remote->SetPassword(work.connectionPassword.load());
    if (sendLog) SendToRemoteDirectory(*remote, "WSAGENT.LOG", remoteDirectory);
    if (sendUndo) SendToRemoteDirectory(*remote, "WSAGENT.UND", remoteDirectory);
  }
  work.connectionPassword = s.transportPassword;
}

std::string ResumeListenerName() {
  const AgentSettings& s = Settings();
  std::string name = ListenerName(s.transportType, s.nodeName);
  // Both tests are needed because a type may contain BRANCH and INSTALL together; such an agent
  // keeps the node name.
  if (!s.installMode && HasWord(s.agentType, "BRANCH") && !HasWord(s.agentType, "INSTALL")) {
    std::string address;
    const std::string file = s.windowsDirectory + "\\FLEETMGR.INI";
    win::GetPrivateProfileString(s.transportType.c_str(), "ClientNetworkAddress", "", &address, 260, file.c_str());
    if (!address.empty()) name = address;
  }
  return name;
}

}  // namespace

void PrepareForRestart(const RestartLine& line) {
  // A missing service is only logged; the preparation goes on.
  if (!IsAgentServiceInstalled(Settings().agentType))
    WriteLog(LogKind::Error, 4068 /* "The service could not be installed. ..." */);
  SendRunFiles();
  FileOpContext ctx;
  // Must happen before the restart, or the line would still be pending afterwards and ask for
  // another one.
  if (!line.currentLine.empty()) MarkLineDone(ctx, line.script, line.currentLine, nullptr);
  TheListener().Reset();
}

void ResumeAfterRestart(const RestartLine& line) {
  FileOpContext ctx;
  if (!line.currentLine.empty()) InsertProfileLine(ctx, line.script, "Commands", "", line.currentLine);
  const AgentSettings& s = Settings();
  std::shared_ptr<CRemote> listener(new CRemote(s.transportType.c_str()));
  // The options and security are applied before Listen, so that no connection is taken without
  // them.
  listener->SetOption(transport::OptionServeRoot, nullptr, 0);
  listener->SetOption(transport::OptionMaxConnections, 0L);
  ApplySecurity(*listener, SecuritySnapshot());
  listener->Listen(ResumeListenerName().c_str(), OnTransportEvent, 0);
  // Hands ownership to the shared holder, from which the next PrepareForRestart drops it.
  TheListener().Set(std::move(listener));
}

}  // namespace agent
