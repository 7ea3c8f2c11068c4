// StartupAgent and its steps.
#include "agent/core/startup.h"
#include "agent/core/distribution_runner.h"


#include "agent/core/agent_settings_reader.h"
#include "agent/core/identity.h"
#include "agent/core/system_switches.h"
#include "agent/core/work_seams.h"
#include "agent/core/work_state.h"
#include "agent/link/admin_logon.h"
#include "agent/link/manager_link.h"
#include "agent/link/site_settings.h"
#include "agent/methods/drive_mapping.h"
#include "agent/log/agent_log.h"
#include "agent/methods/variable_names.h"
#include "agent/log/trace_log.h"
#include "agent/methods/builtin_variables.h"
#include "agent/methods/variable_table.h"
#include "agent/script/profile_operations.h"
#include "agent/script/seal_seed.h"
#include "agent/setup/security_settings.h"
#include "agent/state/agent_settings.h"
#include "platform/filesys.h"
#include "platform/mutex.h"
#include "platform/sysinfo.h"
#include "transport/remote.h"

namespace agent {

namespace {

// Runs the start-up as one chain of steps that write into the shared Settings() and
// TheWorkState(), ending with false at the first step that fails. StartupAgent parses the
// switches, takes the site file, settles identity and file paths, and only then reads the
// settings, because the readers work on the paths chosen before them. The context for reading and
// the parsed switches are held outside StartupAgent, where the two accessors hand them out.
FileOpContext* g_readerContext = nullptr;

AgentSwitches& Switches() {
  static AgentSwitches switches;
  return switches;
}

// Only agentType is upper-cased, so word must be passed in capitals. It matches anywhere:
// "MyBranch2" has "BRANCH".
bool Has(const std::string& agentType, const char* word) {
  return UpperCased(agentType).find(word) != std::string::npos;
}

// Also true for a directory, which ChooseWorkingFile relies on for the agent directory.
bool Exists(const std::string& path) {
  return !path.empty() && win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES;
}

// Clears the pointer on every way out of StartupAgent, early returns included, so it never points
// at a context that has left the stack. Scopes do not nest: the end of an inner one leaves null,
// not the outer context.
class ReaderContextScope {
 public:
  explicit ReaderContextScope(FileOpContext* ctx) { g_readerContext = ctx; }
  ~ReaderContextScope() { g_readerContext = nullptr; }
  ReaderContextScope(const ReaderContextScope&) = delete;
  ReaderContextScope& operator=(const ReaderContextScope&) = delete;
};

void ChooseWorkingFile(const AgentSwitches& switches, AgentSettings& s) {
  if (switches.scriptFileGiven) {
    s.workingFile = s.installationFile;
  } else {
    s.workingFile = Has(s.agentType, "BRANCH") || Has(s.agentType, "NOSPLIT") ? s.userFile : s.machineFile;
  }
  s.settingsFile = s.workingFile;
  // The setting takes the new directory even when it does not exist; only the call to
  // SetAgentDirectory depends on the check.
  s.agentDirectory = DirectoryOf(s.settingsFile);
  // A directory that is not there keeps the log where it was, so a missing settings file is
  // still reported.
  if (Exists(s.agentDirectory)) SetAgentDirectory(s.agentDirectory);
}

// The administrator logon distributions may ask for; it lives as long as the process.
void InstallAdministratorLogon() {
  // Created on the first call and installed again on later ones. The password is loaded when it is
  // asked for, not here, because StartupAgent changes connectionPassword several steps later.
  static auto* logon = new StationAdministratorLogon(
      {[] { return TheWorkState().connectionPassword.load(); },
       [](const std::optional<std::string>& user, const std::optional<std::string>& password) {
         TheDriveMapping().SetNetworkCredentials(user, password);
       }});
  SetAdministratorLogon(logon);
}

bool ReadSecurity(const AgentSwitches& switches) {
  // The result of the first reading is dropped; only the second one decides.
  if (switches.readSecurityTwice) ReadSecuritySettings();
  return ReadSecuritySettings();
}

}  // namespace

FileOpContext* StartupReaderContext() { return g_readerContext; }

const AgentSwitches& StartupSwitches() { return Switches(); }

std::string ProgramDirectoryOf(const std::string& modulePath) {
  const size_t slash = modulePath.find_last_of('\\');
  if (slash == std::string::npos) return std::string();
  // "C:\AGENT.EXE" has its last backslash at 2, after the colon, and gives "C:\";
  // "C:\WSA\AGENT.EXE" gives "C:\WSA". Testing for 0 first keeps slash - 1 from wrapping round.
  if (slash == 0 || modulePath[slash - 1] == ':') return modulePath.substr(0, slash + 1);
  return modulePath.substr(0, slash);
}

std::string BootDriveOf(const std::string& comspec) {
  // "C:\WINNT\SYSTEM32\CMD.EXE" gives "C:". Text with neither character comes back whole, so an
  // empty COMSPEC gives an empty boot drive.
  const size_t slash = comspec.find('\\');
  if (slash != std::string::npos) return comspec.substr(0, slash);
  const size_t colon = comspec.find(':');
  return colon == std::string::npos ? comspec : comspec.substr(0, colon);
}

std::string System16DirectoryOf(const std::string& systemDirectory) {
  const std::string tail = "SYSTEM32";
  if (systemDirectory.size() >= tail.size()) {
    // "C:\WINNT\SYSTEM32" has 17 characters; its last 8 match, and dropping 2 leaves
    // "C:\WINNT\SYSTEM". The size check above keeps the start position from underflowing.
    if (UpperCased(systemDirectory.substr(systemDirectory.size() - tail.size())) == tail) return systemDirectory.substr(0, systemDirectory.size() - 2);
  }
  return systemDirectory;
}

bool SettleIdentityAndFiles(const AgentSwitches& switches, const std::string& moduleDirectory) {
  AgentSettings& s = Settings();
  s.installationFile = switches.scriptFileGiven ? switches.scriptFile : std::string();
  s.installMode = switches.scriptFileGiven;
  s.overwrite = switches.overwrite;
  s.userName = switches.userName;
  s.computerName = switches.computerName;
  s.userFile = switches.userSettings;
  s.machineFile = switches.machineSettings;
  // A negative number means that no adapter was given, and the setting keeps its value.
  if (switches.netbiosAdapter >= 0) s.netbiosAdapter = switches.netbiosAdapter;
  // Without -I the program directory comes from ExeDir.
  s.programDirectory = switches.scriptFileGiven ? moduleDirectory : std::string();
  // The names and files from the switches are in Settings() before this call, and the working file
  // is chosen only once it has succeeded.
  if (!IdentifyAgent()) return false;
  ChooseWorkingFile(switches, s);
  return true;
}

bool TakeSiteFile() {
  SiteSettings site;
  std::string err;
  if (!ReadSiteSettings(SiteSettingsPath(), &site, &err)) {
    WriteLog(LogKind::Error, 3026 /* "%s" */, err);
    return false;
  }
  // Checked before anything is handed on: a refused radix leaves Settings(), the transport and the
  // built-in password as they were.
  if (!SetSealSettings({site.sealRadix, site.defaultSeed})) {
    WriteLog(LogKind::Error, 3026 /* "%s" */, "The site file's SealRadix cannot be used.");
    return false;
  }
  TakeSiteSettings(site, &Settings());
  CRemote::SetSiteKey(site.siteKey);
  CRemote::SetLinkPassword(site.linkPassword);
  TheWorkState().builtInConnectionPassword = site.connectionPassword;
  return true;
}

bool StartupAgent(const std::string& fullCommandLine) {
  AgentSettings& s = Settings();
  WorkState& work = TheWorkState();
  InitLineTrace();
  InstallAdministratorLogon();
  SetDistributionRunner(&TheAgentDistributionRunner());
  // Created without being owned, and kept in the work state so that a repeated start-up uses the
  // same handle.
  if (!work.userMutex) work.userMutex = win::CreateMutex(nullptr, false, "WsAgentUsrMutex");
  if (!work.userMutex) return false;
  s.windowsDirectory = WithoutTrailingSlash(win::GetWindowsDirectory());
  s.systemDirectory = WithoutTrailingSlash(win::GetSystemDirectory());
  // Needs the slash already removed: "SYSTEM32\" would not match the tail.
  s.system16Directory = System16DirectoryOf(s.systemDirectory);
  s.userProfileDir = SettleUserProfileDir();
  AgentSwitches& switches = Switches();
  switches = ParseSystemAgentSwitches(fullCommandLine);
  // The switches are already stored, so StartupSwitches() shows them to the caller even after this
  // false.
  if (switches.stopAtOnce) return false;
  const std::string moduleDirectory = DirectoryOf(win::GetModuleFileName());
  std::string comspec;
  win::GetEnvironmentVariable("COMSPEC", &comspec);
  s.bootDrive = BootDriveOf(comspec);
  FileOpContext reader;
  // Declared after reader and so destroyed before it: the published pointer is gone before the
  // context is.
  ReaderContextScope scope(&reader);
  if (!TakeSiteFile()) return false;
  if (!SettleIdentityAndFiles(switches, moduleDirectory)) return false;
  // Written only into an existing file, so that the write cannot create the file whose absence the
  // next check reports. PartnerConnected sets the value back to "0" after a good connection.
  if (Exists(s.machineFile)) WriteProfileValue(reader, s.machineFile, "Variables", "ReInstall", "1");
  // With -I, BRANCH or NOSPLIT the working file is another one, so a missing machine file does not
  // stop the start-up.
  if (!switches.scriptFileGiven && !Has(s.agentType, "BRANCH") && !Has(s.agentType, "NOSPLIT") &&
      !Exists(s.machineFile)) {
    WriteLog(LogKind::Error, 3051 /* "A Vantorix Windows Agent is not installed for this computer. ..." */);
    return false;
  }
  ReadDialupSettings(&s);
  if (!ReadStartupSettings(&s, s.userNetworkName)) return false;
  if (!ReadAgentSettings(&s)) return false;
  TakeLinkSettings(TheManagerLink());
  SetMethodFileRunning(TheManagerLink(), false);
  // The working file keys and the security settings are read with the transport password in place;
  // the built-in one from TakeSiteFile replaces it after both.
  work.connectionPassword = s.transportPassword;
  if (!ReadWorkingFileKeys(switches, &s)) return false;
  if (!ReadSecurity(switches)) return false;
  work.connectionPassword = work.builtInConnectionPassword.load();
  // Comes last, when the readers have run and the limit in Settings() is final. Without an
  // installed recorder this does nothing.
  TheUndoRecorder().TrimUndoFile(s.maxNumberOfUndos);
  return true;
}

}  // namespace agent
