// CreateAgent and the agent lines of an installation script.
#include "agent/script/create_agent.h"

#include "agent/link/path_operations.h"
#include "agent/log/agent_log.h"
#include "agent/log/message_catalogue.h"
#include "agent/methods/drive_mapping.h"
#include "agent/methods/variable_names.h"
#include "agent/methods/variable_table.h"
#include "agent/script/create_agent_sources.h"
#include "agent/script/instantiate_template.h"
#include "agent/script/line_interpreter.h"
#include "agent/script/profile_operations.h"
#include "agent/script/script_line.h"
#include "agent/script/translate_line.h"
#include "agent/state/agent_settings.h"
#include "platform/filesys.h"
#include "platform/messagebox.h"
#include "transport/remote.h"

namespace agent {

namespace {

constexpr size_t kPathSize = 260;

// Only text is upper-cased, so word must be given in upper case; it matches anywhere in text.
bool Has(const std::string& text, const char* word) { return UpperCased(text).find(word) != std::string::npos; }

std::string WorkFile() { return Settings().windowsDirectory + "\\WSAGENT.TMP"; }

PathCall CallFor(AgentCreation& c) { return PathCall{c.link, c.local, c.errors, c.names.stationName, nullptr, {}}; }

// The working file's directory as the current directory: the drive-letter path's directory (its
// "\" kept when it is the root's), or the program directory for an agent that is split.
void EnterWorkingDirectory(const std::string& workingFile) {
  const AgentSettings& s = Settings();
  std::string dir = workingFile;
  if (dir.size() >= 2 && dir[1] == ':') {
    const size_t slash = dir.find_last_of('\\');
    // The root keeps its backslash: C:\A.INI has it at 2 and gives C:\, while C:\AGENT\A.INI has
    // it at 8 and gives C:\AGENT.
    if (slash != std::string::npos) dir = dir.substr(0, slash == 2 ? 3 : slash);
  }
  if (!Has(s.agentType, "BRANCH") && !Has(s.agentType, "NOSPLIT")) dir = s.programDirectory;
  if (!dir.empty()) win::SetCurrentDirectory(dir);
}

// Step 7: the new file at the manager becomes the working file, when the workstation reaches it.
void SwitchWorkingFile(AgentCreation& c, const std::string& managerPath) {
  std::string path = managerPath;
  // Without a drive mapping the working file and the current directory stay as they were, and
  // CreateAgent still reports success.
  if (!TheDriveMapping().MapToLetter(&path, c.names.stationName, true)) return;
  std::string shortPath;
  if (!win::GetShortPathName(path, &shortPath)) shortPath = path;
  Settings().workingFile = shortPath;
  EnterWorkingDirectory(shortPath);
}

// Names and first variable source of the new agent for a name-check keyword.
void PrepareNames(AgentCreation& c, const std::string& keyword) {
  // A keyword other than these two keeps the station name and first source left by an earlier
  // line, which is how an ADD line continues with the name assigned before it.
  const AgentSettings& s = Settings();
  if (keyword == "CHECKNAME") {
    c.names.stationName = s.userNetworkName;
    c.names.firstSource = s.agentDirectory + (Has(s.agentType, "BRANCH") ? "NETWORK.INI" : "USER.INI");
  } else if (keyword == "COMPUTERNAME") {
    c.names.stationName = s.computerNetworkName;
    c.names.firstSource = s.agentDirectory + "COMPUTER.INI";
  }
  // These only fill gaps: a node name, once set, stays for the later lines of the run.
  if (c.names.stationName.empty()) c.names.stationName = s.networkName;
  if (c.names.nodeName.empty()) c.names.nodeName = s.nodeName;
}

// The manager's name becomes the agent's name, and the names of its kind.
void TakeAssignedName(const AgentCreation& c, const std::string& keyword) {
  // Updating the settings as well makes the next line of the same kind start from the assigned
  // name, because PrepareNames reads it from there.
  AgentSettings& s = Settings();
  s.networkName = c.names.stationName;
  if (keyword == "CHECKNAME") s.userNetworkName = c.names.stationName;
  if (keyword == "COMPUTERNAME") s.computerNetworkName = c.names.stationName;
}

bool Translated(const std::string& text, std::string* line) {
  *line = text;
  if (TranslateLine(*line, nullptr)) return true;
  WriteLog(LogKind::Error, 3014 /* "Unable to translate script line" */, nullptr, true);
  return false;
}

}  // namespace

// Returns 0 when the agent was created or an existing one is kept, and 3 on failure. The new
// script is built in the local work file, read for its settings, copied to the manager and only
// then made the working file.
std::uint16_t CreateAgent(AgentCreation& c, const std::string& keyword, const std::string& templatePath,
                          const std::string& managerPath) {
  std::string templ = templatePath;
  TheDriveMapping().MapToLetter(&templ, c.names.stationName, true);
  PathCall call = CallFor(c);
  bool existed = false;
  if (keyword == "ADD") {
    CFileStatus status;
    const int found = GetPathStatus(call, managerPath, &status);
    if (found == PathAbandoned) return 3;
    // Any status other than PathOk and PathAbandoned counts as no file there, and creation goes
    // on.
    existed = found == PathOk;
    // Without overwrite an existing agent is left alone, before any work file is written; the
    // working file is not switched either.
    if (existed && !Settings().overwrite) return 0;
  }
  const std::string work = WorkFile();
  FileVariableSource first(c.names.firstSource), second(c.names.secondSource);
  if (!InstantiateTemplate(c.ctx, templ, work, {c.names.firstSource, &first}, {c.names.secondSource, &second})) {
    win::DeleteFile(work);
    return 3;
  }
  std::string remoteSource;
  // An empty value that was read clears the setting and the flag; a failed read leaves both
  // unchanged.
  if (ReadProfileValue(c.ctx, work, "Control", "RemoteSource", "", &remoteSource, kPathSize)) {
    Settings().remoteSource = remoteSource;
    c.names.remoteSourceSet = !remoteSource.empty();
  }
  if (CopyPath(call, work, managerPath, 0) != PathOk) {
    win::DeleteFile(work);
    // For ADD an agent that was already there counts as success even though the copy over it
    // failed, so nothing is logged.
    if (keyword == "ADD" && existed) return 0;
    WriteLogProfileError(static_cast<int>(LogKind::Error), 3005 /* "Abnormal script termination: %s" */,
                         ContextReaderError(c.ctx));
    return 3;
  }
  // This takes the work file's path, so it has to run before the file is deleted.
  TheVariableTable().ReportSiteVariables(work);
  win::DeleteFile(work);
  SwitchWorkingFile(c, managerPath);
  return 0;
}

// One instance serves the whole process, so names and sources set by one line are still there for
// the next.
AgentNames& TheAgentNames() {
  static AgentNames names;
  return names;
}

int RunAgentCreationLine(AgentCreation& c, const std::string& keyword, const std::string& text,
                         const std::string& runningScript) {
  PrepareNames(c, keyword);
  c.names.secondSource = runningScript;
  std::string line;
  if (!Translated(text, &line)) return Stop;
  const std::string templ = GetField(line, 2), managerPath = GetField(line, 3);
  // A line without a template or manager path is skipped and the script goes on.
  if (templ.empty() || managerPath.empty()) return RunNext;
  if (keyword == "CHECKNAME" || keyword == "COMPUTERNAME") {
    // CheckAgentName may replace the station name, so the requested one is saved for the message
    // shown when it is taken.
    const std::string asked = c.names.stationName;
    const std::uint16_t checked = CheckAgentName(c, templ, managerPath, Settings().overwrite);
    if (checked == NameTaken) {
      win::MessageBoxA(nullptr, FormatMessageText(MessageText(2012), asked), "", win::MB_OK | win::MB_ICONSTOP);
      return Stop;
    }
    // NameCheckFailed is passed on as it is; its value 3 is also what CreateAgent returns on
    // failure.
    if (checked != NameAssigned) return checked;
    TakeAssignedName(c, keyword);
    // The first translation was made before TakeAssignedName changed the settings, so the
    // untouched text is translated again and both paths are read from the new line.
    if (!Translated(text, &line)) return Stop;
    return CreateAgent(c, keyword, GetField(line, 2), GetField(line, 3));
  }
  return CreateAgent(c, keyword, templ, managerPath);
}

}  // namespace agent
