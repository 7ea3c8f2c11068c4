// RunDistribution, AdvanceToNextDistribution and what the interpreter asks of the runner.
#include "agent/core/distribution_runner.h"

#include <chrono>
#include <thread>

#include "agent/core/agent_settings_reader.h"
#include "agent/core/restart_hooks_system.h"
#include "agent/core/startup.h"
#include "agent/core/work_queue.h"
#include "agent/core/work_state.h"
#include "agent/link/administrator_logon.h"
#include "agent/link/manager_link.h"
#include "agent/link/manager_method.h"
#include "agent/log/agent_log.h"
#include "agent/log/message_catalogue.h"
#include "agent/log/trace_log.h"
#include "agent/methods/drive_mapping.h"
#include "agent/methods/file_service.h"
#include "agent/methods/variable_table.h"
#include "agent/script/branch_tree.h"
#include "agent/script/create_agent.h"
#include "agent/script/distribution_state.h"
#include "agent/script/profile_operations.h"
#include "agent/script/script_line.h"
#include "agent/script/seal_seed.h"
#include "agent/script/translate_line.h"
#include "agent/setup/security_settings.h"
#include "agent/state/agent_settings.h"
#include "agent/ui/user_distribution.h"
#include "agent/undo/schedule_replace.h"
#include "platform/assets/inventory.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/filetime.h"
#include "platform/module.h"
#include "platform/mutex.h"
#include "platform/station.h"
#include "platform/sysinfo.h"
#include "platform/systime.h"

namespace agent {

namespace {

// Runs a working script and moves it on to the next due distribution. RunDistribution rereads the
// start-up settings, finds the master copy, restores saved state and lets LineInterpreter run the
// lines, which comes back to this object for methods, transfers and the advance. An advance
// fetches the master beside the script, edits that copy, moves it over the script and sends the
// result back. m_ctx and m_executor belong to the run in progress, while flags such as m_firstRun
// live on in the single runner object.
constexpr int kEnquiryQuietSeconds = 30;

bool Exists(const std::string& path) { return win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

bool IsBranchAgent() { return UpperCase(Settings().agentType).find("BRANCH") != std::string::npos; }

int64_t UnixSeconds(const win::FILETIME& ft) {
  // FILETIME counts 100-nanosecond steps from 1601; dividing gives seconds, and 11644473600 is the
  // distance to 1970. 116444736000000000 ticks therefore give 0.
  return static_cast<int64_t>(win::FileTimeTicks(ft) / 10000000ull) - 11644473600ll;
}

int64_t NowUnixSeconds() {
  win::SYSTEMTIME now{};
  win::GetSystemTime(&now);
  win::FILETIME ft{};
  win::SystemTimeToFileTime(now, &ft);
  return UnixSeconds(ft);
}

// The first path component after the leading backslashes.
std::string ServerOf(const std::string& path) {
  // \\SRV\SHARE\WSAGENT.INI gives SRV; a path of backslashes alone gives an empty name.
  size_t start = path.find_first_not_of('\\');
  if (start == std::string::npos) return std::string();
  size_t end = path.find('\\', start);
  return path.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool IsWindows95() {
  win::OSVERSIONINFO info;
  // When the version cannot be read, the system is treated as NT.
  return win::GetVersionEx(&info) && info.dwPlatformId != win::VER_PLATFORM_WIN32_NT;
}

// The inventory module, loaded on first use and freed with the handle.
class LibraryHandle {
 public:
  explicit LibraryHandle(std::string file) : m_file(std::move(file)) {}
  ~LibraryHandle() {
    if (m_module) win::FreeLibrary(m_module);
  }
  win::FARPROC EntryPoint(const std::string& name) {
    // A failed load leaves the handle null, so the caller gets a null entry point and a later call
    // tries again.
    if (!m_module) m_module = win::LoadLibrary(m_file);
    return m_module ? win::GetProcAddress(m_module, name) : nullptr;
  }

 private:
  std::string m_file;
  win::HMODULE m_module = nullptr;
};

}  // namespace

AgentDistributionRunner& TheAgentDistributionRunner() {
  static AgentDistributionRunner runner;
  return runner;
}

void AgentDistributionRunner::RunDistributions(std::uint32_t) {
  // Cleared here and not in RunDistribution, which only adds to it.
  m_dispatched = false;
  RunDistribution(Settings().workingFile);
  // A wake that found nothing to run says so, so that the operator sees the agent answered.
  if (!m_dispatched) WriteLog(LogKind::Info, 3026 /* "%s" */, "No distribution is due.");
}

void AgentDistributionRunner::RunDistribution(const std::string& script) {
  if (script.empty()) return;
  AgentSettings& s = Settings();
  WorkState& work = TheWorkState();
  SetGlobalPassword(s);
  FileOpContext ctx;
  // Points at a local object, so each way out must set it back to null; Purge also takes a
  // non-null m_ctx as the sign that a run is in progress.
  m_ctx = &ctx;
  m_script = script;
  m_failed = false;
  m_masterPath.clear();
  m_managerServer.clear();
  m_masterAtManager = false;
  if (!ReadStartupSettings(&s, s.userNetworkName)) {
    m_ctx = nullptr;
    return;
  }
  SetAgentDirectory(s.agentDirectory);
  SetCurrentCommand(std::string());
  WriteLog(LogKind::Debug, 2004 /* "Executing script file" */);
  // The built-in password holds during the run; ExecuteMethod, CopyPath and DeletePath change to
  // the transport password for one call and then back. The transport password returns at the end
  // of the run.
  work.connectionPassword = work.builtInConnectionPassword.load();
  m_executor = std::make_unique<AgentMethodExecutor>(nullptr, script);
  WireRunnerRestartHooks(*m_executor, script);
  TakeLinkSettings(TheManagerLink());
  SetMethodFileRunning(TheManagerLink(), false);
  PrepareMasterCopy();
  // Done before the state and the condition stack are read, because a reset can replace the script
  // they come from.
  if (m_firstRun && !m_failed && !m_masterPath.empty()) ResetCheck();
  RestoreState(ctx, script);
  std::string stack;
  if (ReadProfileValue(ctx, script, "Control", "Stack", "", &stack, 4096)) m_executor->Conditions().RestoreStack(stack);
  std::string impersonate;
  // Impersonation is on unless the script says otherwise: an absent key and a failed read both
  // count as 1.
  if (!ReadProfileValue(ctx, script, "Variables", "Impersonate", "1", &impersonate, 16)) impersonate = "1";
  if (impersonate == "1") TheAdministratorLogon().LogonAdministrator();
  bool inventory = false;
  // A failed preparation skips the lines, but the clean-up below still runs.
  if (!m_failed) {
    LineInterpreter interpreter(*this, ctx, script);
    const uint16_t result = interpreter.RunCommands();
    m_dispatched = m_dispatched || interpreter.LineDispatched();
    // A run that ended with Stop takes no inventory.
    if (result != Stop) inventory = TakeInventory();
  }
  // Without the inventory module no file was made, and there is nothing to send.
  if (inventory && m_masterAtManager && m_masterPath.find('\\') != std::string::npos &&
      Exists(s.agentDirectory + "WSAGENT.INV"))
    SendToMasterDirectory("WSAGENT.INV");
  DropManagerLink(TheManagerLink(), false);
  work.exchangeBusy = 0;
  m_firstRun = false;
  m_executor.reset();
  TheAdministratorLogon().EndAdministrator();
  WriteLog(LogKind::Debug, 2005 /* "Script processing completed" */);
  m_ctx = nullptr;
  work.connectionPassword = s.transportPassword;
}

bool AgentDistributionRunner::PrepareMasterCopy() {
  std::string remote;
  if (!ReadProfileValue(*m_ctx, m_script, "Control", "RemoteSource", "", &remote, 260)) {
    WriteLog(LogKind::Error, 3007 /* "Unable to read from script file %s" */, m_ctx->ErrorMessage());
    // Sets the flag and returns false in one expression.
    return !(m_failed = true);
  }
  // RemoteSource wins: when it is set, NetworkSource is not read and the master is reached through
  // the manager.
  if (!remote.empty()) {
    m_masterPath = remote;
    m_managerServer = ServerOf(remote);
    m_masterAtManager = true;
    TheWorkState().runningFromRemoteSource = 1;
    Settings().runRemoteServer = m_managerServer;
    return true;
  }
  std::string network;
  if (!ReadProfileValue(*m_ctx, m_script, "Control", "NetworkSource", "", &network, 260)) {
    WriteLog(LogKind::Error, 3007 /* "Unable to read from script file %s" */, m_ctx->ErrorMessage());
    return !(m_failed = true);
  }
  // Keeps the network form for later transfers; the mapped copy below serves only to find the
  // agent directory.
  m_masterPath = network;
  // With neither source there is no master, and AdvanceToNextDistribution works on the script
  // alone.
  if (network.empty()) return true;
  std::string resolved = network;
  if (!TheDriveMapping().MapToLetter(&resolved, Settings().networkName, true)) {
    WriteLog(LogKind::Error, 3024 /* "The file %s is not reachable." */, network);
    return !(m_failed = true);
  }
  Settings().agentDirectory = DirectoryOf(resolved);
  SetAgentDirectory(Settings().agentDirectory);
  return true;
}

void AgentDistributionRunner::ResetCheck() {
  const std::string temporary = DirectoryOf(m_script) + "WSAGENT.TMP";
  const int fetched = TransferPath(m_masterPath, temporary);
  if (fetched != PathOk) {
    // An abandoned transfer fails the run as well, but without a message.
    if (fetched != PathAbandoned) WriteLog(LogKind::Error, 3008 /* "Unable to get remote file %s" */, m_masterPath);
    m_failed = true;
  } else {
    std::string reset;
    if (!ReadProfileValue(*m_ctx, temporary, "Control", "Reset", "", &reset, 16)) {
      WriteLog(LogKind::Error, 3007 /* "Unable to read from script file %s" */, m_ctx->ErrorMessage());
      m_failed = true;
    } else if (reset == "1") {
      std::string cascade;
      ReadProfileValue(*m_ctx, temporary, "Control", "ResetCascade", "", &cascade, 16);
      // Kept beyond this check, since a later Purge passes it on to BranchReset.
      m_cascadeReset = cascade == "1";
      // Remembered until the advance, where ClearPendingReset writes Reset=0 into the copy that
      // goes back to the master.
      m_resetPending = true;
      if (IsBranchAgent())
        BranchReset(*m_ctx, temporary, m_cascadeReset, [this](const std::string& line) { return ExecutePlain(line); });
      // Moved over the script in one step, so that a kill leaves the old script or the new one.
      if (!ReplaceScript(temporary)) m_failed = true;
    } else {
      m_resetPending = false;
    }
  }
  // After a successful move nothing is left under this name; in the other cases this removes the
  // fetched copy.
  win::DeleteFile(temporary);
}

bool AgentDistributionRunner::TakeInventory() {
  const AgentSettings& s = Settings();
  if (s.inventoryUpdate == 0) return false;
  const std::string path = s.agentDirectory + "WSAGENT.INV";
  win::FileInformation info;
  const bool present = win::GetFileInformation(path, &info);
  // An empty file is a mark left by the extended run below, not an inventory.
  const bool emptyMarker = present && info.size == 0;
  // The interval is in days: with 7, a file up to 604800 seconds old is still current. The empty
  // mark is due whatever its age.
  if (present && !emptyMarker &&
      NowUnixSeconds() - UnixSeconds(info.lastWriteTime) <= static_cast<int64_t>(s.inventoryUpdate) * 86400)
    return false;
  DropManagerLink(TheManagerLink(), false);
  if (!emptyMarker && !s.extendedInventoryRun.empty()) {
    // The file is emptied before the command and deleted after it. If the run is cut off in
    // between, the empty file stays, and the next call skips this branch and goes on to the
    // module.
    if (win::CreateFile(path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS)) {
      const std::string data = "Prompt, " + std::string(MessageText(2029)) + ", " + std::string(MessageText(2030)) +
                               ", " + s.extendedInventoryRun;
      // The length counts the data alone, without the hyphen put before it.
      ExecutePlain("OLE_OA1, SystemEditor, ExitWindowsExec, 1.00.00, , " + std::to_string(data.size()) + ", -" + data);
      win::DeleteFile(path);
      return true;
    }
  }
  // Translated in a copy, so the setting keeps its variables and they are resolved afresh each
  // time.
  std::string extended = s.extendedInventoryFiles;
  TranslateLine(extended, nullptr);
  LibraryHandle assets("ASSETS32.DLL");
  // Without the module or its entry point the call is skipped, yet the result is still true;
  // RunDistribution checks for the file before sending it.
  if (auto make = reinterpret_cast<MakeInventoryFileProc>(assets.EntryPoint("MakeInventoryFile")))
    make(path.c_str(), s.inventoryItems.c_str(), extended.c_str());
  return true;
}

int AgentDistributionRunner::TransferPath(const std::string& source, const std::string& destination) {
  EngineLocalPaths local;
  PathCall call{TheManagerLink(), local, *m_ctx, Settings().networkName, nullptr, {}};
  // The qualifier is needed because the member CopyPath hides the free function. Unlike that
  // member, TransferPath leaves the connection password and the method-file flag alone.
  return agent::CopyPath(call, source, destination, 0);
}

std::string AgentDistributionRunner::MasterDirectory() const {
  const size_t slash = m_masterPath.find_last_of('\\');
  return slash == std::string::npos ? std::string() : m_masterPath.substr(0, slash + 1);
}

void AgentDistributionRunner::SendToMasterDirectory(const std::string& fileName) {
  const std::string local = Settings().agentDirectory + fileName;
  // A failure is logged and goes no further, so the caller carries on with its remaining files.
  if (TransferPath(local, MasterDirectory() + fileName) != PathOk)
    WriteLog(LogKind::Error, 3010 /* "Unable to send file %s to script directory" */, local);
}

// Tested first because calling an empty std::function throws.
bool AgentDistributionRunner::StopRequested() { return TheManagerLink().stopRequested && TheManagerLink().stopRequested(); }

bool AgentDistributionRunner::PurgePending() { return TheWorkState().purgeRequest.load() != 0; }

void AgentDistributionRunner::Purge() {
  FileOpContext own;
  const bool inRun = m_ctx != nullptr;
  // Outside a run there is no context, script name or master path yet, so the parts of
  // RunDistribution's preparation that a purge needs are done here.
  if (!inRun) {
    m_ctx = &own;
    m_script = Settings().workingFile;
    TakeLinkSettings(TheManagerLink());
    SetMethodFileRunning(TheManagerLink(), false);
    PrepareMasterCopy();
  }
  // The warning is given only when a distribution with a name was loaded.
  if (!TheDistribution().name.empty())
    WriteLog(LogKind::Warning, 2006 /* "Script contents have been purged by the administrator" */);
  m_resetPending = false;
  if (!m_masterAtManager) {
    if (!ClearProfileSection(*m_ctx, m_script, "Commands"))
      WriteLog(LogKind::Error, 3006 /* "Unable to delete entry from script file %s" */, m_ctx->ErrorMessage());
  } else {
    // As at an advance, the master is emptied beside the script and replaces it in one step.
    const std::string fetched = ExchangeFile();
    if (FetchMaster(fetched)) {
      if (!ClearProfileSection(*m_ctx, fetched, "Commands"))
        WriteLog(LogKind::Error, 3006 /* "Unable to delete entry from script file %s" */, m_ctx->ErrorMessage());
      ReplaceScript(fetched);
    }
    // Repeated on the script itself, so that its commands go even when the fetch or the
    // replacement did not succeed.
    if (!ClearProfileSection(*m_ctx, m_script, "Commands"))
      WriteLog(LogKind::Error, 3006 /* "Unable to delete entry from script file %s" */, m_ctx->ErrorMessage());
    if (TransferPath(m_script, m_masterPath) != PathOk)
      WriteLog(LogKind::Error, 3010 /* "Unable to send file %s to script directory" */, m_script);
    if (Log().logLevel.load() != 0 && Exists(Settings().agentDirectory + "WSAGENT.LOG"))
      SendToMasterDirectory("WSAGENT.LOG");
    if (Settings().maxNumberOfUndos != 0 && Exists(Settings().agentDirectory + "WSAGENT.UND"))
      SendToMasterDirectory("WSAGENT.UND");
  }
  // The request counts as handled even if a step above could only log an error.
  TheWorkState().purgeRequest = 0;
  if (IsBranchAgent())
    BranchReset(*m_ctx, m_script, m_cascadeReset, [this](const std::string& line) { return ExecutePlain(line); });
  if (!inRun) {
    DropManagerLink(TheManagerLink(), false);
    // The local context ends with this call, and null marks again that no run is in progress.
    m_ctx = nullptr;
  }
}

bool AgentDistributionRunner::RereadSettings() {
  AgentSettings& s = Settings();
  // The order matters: the first call may move settingsFile to the network copy, which the second
  // then reads.
  if (!ReadStartupSettings(&s, s.userNetworkName) || !ReadAgentSettings(&s)) return false;
  SetSealSeed(s.sealSeed);
  SetGlobalPassword(s);
  return true;
}

void AgentDistributionRunner::RereadAgentSettings() {
  if (ReadAgentSettings(&Settings())) SetSealSeed(Settings().sealSeed);
  // Handed over even after a failed read, with whatever passwords the settings then hold. Unlike
  // RereadSettings, this keeps the settings file already chosen.
  SetGlobalPassword(Settings());
}

int AgentDistributionRunner::ExecuteMethod(const std::string& text) {
  WorkState& work = TheWorkState();
  work.connectionPassword = Settings().transportPassword;
  // The executor exists only during a run; outside one the method fails without being tried.
  const int result = m_executor ? m_executor->Execute(text) : MethodFailed;
  work.connectionPassword = work.builtInConnectionPassword.load();
  return result;
}

int AgentDistributionRunner::ExecutePlain(const std::string& text) {
  // Runs with whichever connection password is in force, without the change ExecuteMethod makes.
  return m_executor ? m_executor->Execute(text) : MethodFailed;
}

int AgentDistributionRunner::CopyPath(const std::string& source, const std::string& destination) {
  WorkState& work = TheWorkState();
  work.connectionPassword = Settings().transportPassword;
  // The flag marks just this transfer and is cleared whatever the result.
  SetMethodFileRunning(TheManagerLink(), true);
  const int result = TransferPath(source, destination);
  SetMethodFileRunning(TheManagerLink(), false);
  work.connectionPassword = work.builtInConnectionPassword.load();
  return result;
}

int AgentDistributionRunner::DeletePath(const std::string& path) {
  WorkState& work = TheWorkState();
  work.connectionPassword = Settings().transportPassword;
  EngineLocalPaths local;
  PathCall call{TheManagerLink(), local, *m_ctx, Settings().networkName, nullptr, {}};
  SetMethodFileRunning(TheManagerLink(), true);
  const int result = agent::DeletePath(call, path, 0);
  SetMethodFileRunning(TheManagerLink(), false);
  work.connectionPassword = work.builtInConnectionPassword.load();
  return result;
}

void AgentDistributionRunner::RefreshIdentityKey(const char* key) {
  std::string stored;
  // The default | tells an absent key from an empty one: an absent key is not added, while an
  // empty one is filled in.
  if (!ReadProfileValue(*m_ctx, m_edited, "Control", key, "|", &stored, 260) || stored == "|") return;
  std::string value;
  if (TheVariableTable().GetVariable(key, &value) && !value.empty() && value != stored)
    WriteProfileValue(*m_ctx, m_edited, "Control", key, value);
}

void AgentDistributionRunner::RefreshIdentityKeys(bool all) {
  RefreshIdentityKey("NetworkAddress");
  RefreshIdentityKey("ComputerNetworkName");
  // The user's own values go only into a script without a master; the fetched master gets the
  // machine's values alone.
  if (all) RefreshIdentityKey("UserNetworkName");
  RefreshIdentityKey("WinComputerName");
  if (all) {
    RefreshIdentityKey("WinUserName");
    if (!IsWindows95()) RefreshIdentityKey("Sid");
  }
}

bool AgentDistributionRunner::ClearPendingReset() {
  if (m_firstRun) {
    // Written into the edited copy, so that the master sent back no longer orders the same reset.
    if (m_resetPending && !WriteProfileValue(*m_ctx, m_edited, "Control", "Reset", "0")) {
      WriteLog(LogKind::Error, 3009 /* "Unable to write to script file" */, m_ctx->ErrorMessage());
      return false;
    }
  } else if (m_executor) {
    m_executor->Conditions().ResetEvaluator();
  }
  return true;
}

void AgentDistributionRunner::WaitAfterEnquiry() {
  WorkState& work = TheWorkState();
  for (;;) {
    const uint32_t last = work.lastEnquiry.load();
    // Zero means no enquiry and no wait. The time is read anew in each pass, so another enquiry
    // prolongs the wait: one at 1000 holds the exchange until 1030, and one at 1020 moves that to
    // 1050. A stop request ends it early.
    if (last == 0 || NowUnixSeconds() - static_cast<int64_t>(last) >= kEnquiryQuietSeconds || StopRequested()) return;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

int AgentDistributionRunner::AdvanceToNextDistribution(int* lineCount) {
  *lineCount = 0;
  if (m_masterPath.empty()) {
    // Without a master the script itself is edited in place, and 0 reports that nothing was
    // promoted.
    m_edited = m_script;
    RefreshIdentityKeys(true);
    if (!ClearPendingReset()) return -1;
    m_firstRun = false;
    return 0;
  }
  WaitAfterEnquiry();
  WorkState& work = TheWorkState();
  work.exchangeBusy = 1;
  const int due = ExchangeMaster(lineCount);
  work.exchangeBusy = 0;
  // After a failed exchange the first-run steps stay due for another advance within this run.
  if (due >= 0) m_firstRun = false;
  return due;
}

int AgentDistributionRunner::ExchangeMaster(int* lineCount) {
  // A master on the network is searched for before the fetch, one at the manager after it; both
  // happen on the first run only.
  if (m_firstRun && !m_masterAtManager) TheVariableTable().SearchSoftwareEntries();
  // The master is fetched and brought up to date beside the script, which it replaces in one
  // step: a run cut off in between finds the script as it was, with the finished distribution's
  // lines done, instead of the master's copy of them still live.
  m_edited = ExchangeFile();
  if (!FetchMaster(m_edited)) return -1;
  if (m_firstRun && m_masterAtManager) TheVariableTable().SearchSoftwareEntries();
  RefreshIdentityKeys(false);
  if (!ClearPendingReset()) return -1;
  Promotion promotion;
  const int due = PromoteNextDistribution(*m_ctx, m_edited, &promotion);
  if (due < 0) {
    WriteLog(LogKind::Error, 3007 /* "Unable to read from script file %s" */, m_script);
    return -1;
  }
  // A later distribution's start time is kept for the scheduled start; without one the former
  // value stays.
  if (promotion.earliestFuture > 0) TheWorkState().scheduledStart = static_cast<uint32_t>(promotion.earliestFuture);
  // A seed is needed only when a distribution is due; a failure here leaves the script unreplaced.
  if (due > 0 && !ChooseSeed()) return -1;
  // The move uses up the edited copy, so the steps after it must work with m_script.
  if (!ReplaceScript(m_edited)) return -1;
  // The script is already replaced at this point, so a failed transfer returns -1 but does not
  // bring the old one back.
  if (TransferPath(m_script, m_masterPath) != PathOk) {
    WriteLog(LogKind::Error, 3010 /* "Unable to send file %s to script directory" */, m_script);
    return -1;
  }
  *lineCount = promotion.lineCount;
  return due;
}

std::string AgentDistributionRunner::ExchangeFile() const { return DirectoryOf(m_script) + "WSAGENT.TMP"; }

bool AgentDistributionRunner::FetchMaster(const std::string& target) {
  // Removes a leftover first, so that an older copy cannot pass for the master just fetched.
  win::DeleteFile(target);
  const int fetched = TransferPath(m_masterPath, target);
  if (fetched == PathOk) return true;
  if (fetched != PathAbandoned) WriteLog(LogKind::Error, 3008 /* "Unable to get remote file %s" */, m_masterPath);
  return false;
}

bool AgentDistributionRunner::ReplaceScript(const std::string& from) {
  if (win::MoveFileEx(from, m_script, win::MOVEFILE_REPLACE_EXISTING)) return true;
  WriteLog(LogKind::Error, 3009 /* "Unable to write to script file" */);
  // A failed move leaves the script as it was and drops the copy; a successful one uses the copy
  // up.
  win::DeleteFile(from);
  return false;
}

bool AgentDistributionRunner::ChooseSeed() {
  std::string held = Settings().passwordList, list;
  std::vector<std::string> commands;
  bool more = false;
  // The password list already held is the default when the copy has no Password key.
  if (!ReadProfileValue(*m_ctx, m_edited, "Control", "Password", held, &list, 4096) ||
      !ReadProfileSectionLines(*m_ctx, m_edited, "Commands", 4096, &commands, &more)) {
    WriteLog(LogKind::Error, 3007 /* "Unable to read from script file %s" */, m_ctx->ErrorMessage());
    return false;
  }
  const std::string first = commands.empty() ? std::string() : commands.front();
  std::string text;
  while (!list.empty()) {
    const size_t end = list.find_first_of(" ,");
    uint32_t seed = 0;
    // Tries each entry against the first command and drops those that do not fit: with A1,B2,C3,
    // if only B2 verifies, B2,C3 remains. An entry that cannot be parsed is passed over.
    if (ParseSeed(list.substr(0, end), &seed)) {
      SetSealSeed(seed);
      // A first line with the keyword COPYMARK ends the search even when its seal does not verify.
      if (VerifySeal(first, &text) || KeywordOf(text) == "COPYMARK") break;
    }
    const size_t comma = list.find(',');
    list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
    while (!list.empty() && list.front() == ' ') list.erase(0, 1);
  }
  // The list is used up, so no entry matched, or there was none to begin with.
  if (list.empty()) {
    WriteLog(LogKind::Error, 3028 /* "The script line is invalid." */);
    return false;
  }
  // Saved from the matching entry on, so the next choice starts with the seed that worked.
  if (list != held) WriteProfileValue(*m_ctx, m_edited, "Control", "Password", list);
  return true;
}

void AgentDistributionRunner::SendRunFiles() {
  const AgentSettings& s = Settings();
  const bool logging = Log().logLevel.load() != 0;
  if (logging && Exists(s.agentDirectory + "WSAGENT.LOG")) SendToMasterDirectory("WSAGENT.LOG");
  if (s.maxNumberOfUndos > 0 && Exists(s.agentDirectory + "WSAGENT.UND")) SendToMasterDirectory("WSAGENT.UND");
  // Sent under the user mutex, unlike the two files above.
  if (logging && Exists(s.agentDirectory + "WSAGENT.USR"))
    WithUserScript([this] { SendToMasterDirectory("WSAGENT.USR"); });
}

void AgentDistributionRunner::WorkOffQueues() {
  // A reference to the live setting: if a pending method changes the agent directory, the queue is
  // taken from the new one.
  const std::string& dir = Settings().agentDirectory;
  RunPendingMethods(dir + kPendingMethodsFileName);
  SendQueue(dir + kQueueFileName, &TheManagerLink().endpoint);
}

void AgentDistributionRunner::HandUserLines() {
  const RunningDistribution& d = TheDistribution();
  // The name stands in as the key when the distribution has no identifier.
  ForgetRestartCount(d.identifier.empty() ? d.name : d.identifier);
  StartUserDistribution(d);
}

void AgentDistributionRunner::WithUserScript(const std::function<void()>& work) {
  win::HMUTEX mutex = TheWorkState().userMutex;
  // Waits at most two seconds, and the work is done even without the mutex, so it must cope with a
  // concurrent user. The mutex is released only if it was obtained here.
  const bool held = mutex && win::WaitForSingleObject(mutex, 2000) == win::WAIT_OBJECT_0;
  work();
  if (held) win::ReleaseMutex(mutex);
}

bool AgentDistributionRunner::RestartNeeded() {
  if (!IsWindows95()) return RestartReplacementPending();
  FileOpContext ctx;
  std::vector<std::string> lines;
  bool more = false;
  const std::string wininit = Settings().windowsDirectory + "\\WININIT.INI";
  // Windows 95 lists files to be replaced at restart under [Rename] of WININIT.INI; one line is
  // enough, and an unreadable section counts as none.
  return ReadProfileSectionLines(ctx, wininit, "Rename", 4096, &lines, &more) && !lines.empty();
}

void AgentDistributionRunner::ClearRestartRequest() { ClearRestartReplacement(); }

void AgentDistributionRunner::ReapplySecurity() {
  // Closed before the new settings are read, so that the link opened under the old ones is not
  // kept.
  DropManagerLink(TheManagerLink(), false);
  ReadSecuritySettings();
}

void AgentDistributionRunner::TrimUndoFile() { TheUndoRecorder().TrimUndoFile(Settings().maxNumberOfUndos); }

int AgentDistributionRunner::CreateAgentLine(const std::string& keyword, const std::string& text) {
  EngineLocalPaths local;
  AgentNames& names = TheAgentNames();
  // The -G name fills in only when no install name has been set yet.
  if (names.installName.empty()) names.installName = StartupSwitches().installName;
  // Dereferences m_ctx, so this must be called while a run or a purge has it set.
  AgentCreation creation{*m_ctx, local, *m_ctx, TheManagerLink(), names};
  return RunAgentCreationLine(creation, keyword, text, m_script);
}

}  // namespace agent
