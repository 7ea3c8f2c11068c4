// Looking variables up and setting them, with the report of a new value to the manager.
#include "agent/methods/variable_table.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/link/administrator_logon.h"
#include "agent/methods/builtin_variables.h"
#include "agent/methods/drive_mapping.h"
#include "agent/methods/variable_names.h"
#include "agent/state/agent_settings.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"

namespace agent {

namespace {

// The reader's default: a value that begins with it counts as absent.
const char kAbsent[] = "=";
const char kSetKeyName[] = "SetKeyName";

// Raised by SearchForFile and left up after a successful search; a failed search or a later plain
// SetVariable that completes lowers it.
std::atomic<bool> g_searchBusy{false};
std::atomic<uint32_t> g_lastEvent41{0};  // tick count; 0: none seen
// Kept apart from the tick count because 0 is also a valid tick value.
std::atomic<bool> g_event41Seen{false};

// Compared with upper-cased names, so entries here and in kProtected must be in upper case.
const char* const kPerUser[] = {"WINDIR", "USERNAME", "WINUSERNAME", "USERNETWORKNAME", "USERPROFILEDIR", "USERDIR",
                                "USERTEMPDIR", "DESKTOP", "STARTMENU", "PROGRAMS", "STARTUP"};
// SetVariable answers 0 for these names and writes nothing.
const char* const kProtected[] = {"NODENAME", "NETWORKNAME", "NETWORKADDRESS", "NETBIOSADAPTER", "USERPROFILEDIR",
                                  "USERPROFILEDIRM", "WINDIR", "WINDIRM", "WINSYSDIR", "WINSYSDIRM", "SCRIPTDIR",
                                  "SCRIPTDIRM", "BOOTDIR", "BOOTDIRM"};

template <size_t N>
bool OneOf(const std::string& upper, const char* const (&names)[N]) {
  for (const char* n : names) {
    if (upper == n) return true;
  }
  return false;
}

// A profile value with "=" as default; false when absent or beginning with "=".
bool ReadPresent(const std::string& file, const char* section, const std::string& key, std::string* value) {
  // The "=" default tells a missing key from an empty one: "X=" yields an empty value and true,
  // while no X line yields "=" and false.
  win::GetPrivateProfileString(section, key.c_str(), kAbsent, value, 4096, file.c_str());
  return value->empty() || (*value)[0] != '=';
}

bool WriteVariable(const std::string& file, const std::string& name, const std::string& value) {
  // Without a file path the write counts as failed, which SetVariable turns into 0.
  return !file.empty() && win::WritePrivateProfileString("Variables", name.c_str(), value.c_str(), file.c_str());
}

std::string InstallDirOf(const std::string& file) {
  std::string dir;
  win::GetPrivateProfileString("Control", "InstallDir", "", &dir, 260, file.c_str());
  return dir;
}

// An empty POLICYDIR or STREETTALKNAME takes its value from where the agent knows it.
std::string DefaultFor(const std::string& upperName, const std::string& settingsFile) {
  if (upperName == "POLICYDIR") return InstallDirOf(settingsFile);
  if (upperName == "STREETTALKNAME") return win::GetVinesUserName();
  return std::string();
}

// The file name of "FindFile$ ( name )": blanks and "(" skipped, up to a blank or ")".
std::string SearchedFileName(const std::string& value) {
  // 9 is the length of "FindFile$", which the caller has already matched. In "FindFile$ ( edit )"
  // the skip ends at 12, the name runs up to the blank, and the result is "edit.EXE".
  size_t start = 9;
  while (start < value.size() && (value[start] == ' ' || value[start] == '(')) ++start;
  const size_t end = value.find_first_of(" )", start);
  std::string file = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (file.find('.') == std::string::npos) file += ".EXE";
  return file;
}

// The hook when one is given, else the installed administrator logon.
void Impersonate(const VariableHooks& hooks, bool start) {
  if (hooks.impersonate) {
    hooks.impersonate(start);
  } else if (start) {
    TheAdministratorLogon().LogonAdministrator();
  } else {
    TheAdministratorLogon().EndAdministrator();
  }
}

}  // namespace

bool SoftwareSearchBusy() { return g_searchBusy; }

void NoteManagerEvent41() {
  // The tick is stored before the flag, so a thread that sees the flag also sees a valid time.
  g_lastEvent41 = win::GetTickCount();
  g_event41Seen = true;
}

VariableTable::VariableTable(VariableHooks hooks) : m_hooks(std::move(hooks)) {}

VariableTable& TheVariableTable() {
  static VariableTable table;
  return table;
}

// Returns -1 for a bad name or unreachable source, 0 for an absent variable, else the stored
// length plus one. The buffer is cleared first, so it stays empty on any result below 1.
int VariableTable::GetVariable(const std::string& name, std::string* buffer, size_t size, const std::string* source) {
  buffer->clear();
  const std::string file = source != nullptr ? *source : Settings().settingsFile;
  if (file.empty() || size < 1) return -1;
  std::string bare;
  if (!StripReference(name, &bare)) return -1;
  const std::string upper = UpperCased(bare);
  std::string value;
  int result = 0;
  switch (LookUpBuiltIn(upper, &value)) {
    case BuiltIn::Invalid:
      return -1;
    case BuiltIn::Value:
      result = 1;
      break;
    case BuiltIn::NotBuiltIn:
      result = LookUpSource(upper, bare, file, &value);
      break;
  }
  if (result < 1) return result;
  // Room is kept for a terminator: with size 4, "ABCDEF" is cut to "ABC" and 4 is returned. The
  // size check above keeps size - 1 from wrapping.
  if (value.size() > size - 1) value.resize(size - 1);
  *buffer = value;
  return static_cast<int>(value.size()) + 1;
}

// 1 with *value, 0 when absent, -1 when the source cannot be reached or the entry is invalid.
int VariableTable::LookUpSource(const std::string& upperName, const std::string& name, const std::string& source,
                                std::string* value) {
  std::string file = source;
  // Comes before every name, so an unreachable source gives -1 even for DEFAULTDIR, whose value is
  // taken from the settings in memory.
  if (!TheDriveMapping().MapToLetter(&file, Settings().networkName, true)) return -1;
  if (upperName == "DEFAULTDIR") {
    *value = Settings().defaultDirectory;
    return 1;
  }
  const char* controlKey = upperName == "INSTALLDIR" ? "InstallDir"
                           : upperName == "INSTALLNAME" ? "InstallName"
                           : upperName == "AGENTTYPE"   ? "AgentType"
                                                        : nullptr;
  if (controlKey != nullptr) {
    // These three names come from [Control] alone: a missing key is -1 rather than 0, and
    // [Variables] is not tried.
    if (!ReadPresent(file, "Control", controlKey, value)) return -1;
    // An entry that merely refers to itself would never resolve, so the directory held in the
    // settings takes its place.
    if (upperName == "INSTALLDIR" && win::EqualNoCase(*value, "%[INSTALLDIR]")) *value = Settings().installDirectory;
    return 1;
  }
  // [Variables] wins over [Software] when both hold the name; SearchForFile relies on this order.
  if (ReadPresent(file, "Variables", name, value)) return 1;
  if (ReadPresent(file, "Software", name, value)) {
    // A [Software] entry is DIRECTORY,FILE and the variable is the directory: "C:\APP,RUN.EXE"
    // gives "C:\APP". An entry without a comma is invalid.
    const size_t comma = value->find(',');
    if (comma == std::string::npos) return -1;
    value->resize(comma);
    return 1;
  }
  // A failed read leaves the "=" default in *value, which must not reach the caller.
  value->clear();
  return 0;
}

bool VariableTable::GetVariable(const std::string& name, std::string* value) {
  // A defined but empty variable returns 1 and so still counts as found.
  return GetVariable(name, value, kVariableBufferSize) > 0;
}

uint32_t VariableTable::GetVariableFlags(const std::string& name) {
  std::string bare;
  if (!StripReference(name, &bare)) return 0;
  // Decided by the name alone; the variable is not looked up.
  return OneOf(UpperCased(bare), kPerUser) ? kPerUserVariableFlags : kAgentVariableFlags;
}

int VariableTable::SetVariable(const std::string& name, const std::string& value, uint32_t flags) {
  std::string bare;
  if (!StripReference(name, &bare)) return -1;
  // Prefixes are read in the order "~", then "*": "~*DIR" stores DIR in both the user and machine
  // files without telling the manager.
  const bool report = bare.empty() || bare[0] != '~';
  if (!report) bare.erase(0, 1);
  const bool bothContexts = !bare.empty() && bare[0] == '*';
  const std::string stored = bothContexts ? bare.substr(1) : bare;
  if (stored.empty()) return -1;  // a keyless line would be no variable at all
  const std::string upper = UpperCased(stored);
  if (OneOf(upper, kProtected)) return 0;
  // Any value but "0" starts impersonation, an empty one included; the variable is then stored
  // like others.
  if (upper == "IMPERSONATE") Impersonate(m_hooks, value != "0");
  if (value.size() >= 9 && win::EqualNoCase(value.substr(0, 9), "FindFile$")) return SearchForFile(stored, value, report);

  const AgentSettings& s = Settings();
  std::vector<Report> reports;
  if (bothContexts) {
    const std::string userValue = value.empty() ? DefaultFor(upper, s.userFile) : value;
    const std::string computerValue = value.empty() ? DefaultFor(upper, s.machineFile) : value;
    // The user file is written first, so if the machine file fails the user's new value remains.
    if (!WriteVariable(s.userFile, stored, userValue) || !WriteVariable(s.machineFile, stored, computerValue)) {
      return 0;
    }
    reports = {{s.userNetworkName, userValue}, {s.computerNetworkName, computerValue}};
  } else {
    const std::string stationValue = value.empty() ? DefaultFor(upper, s.settingsFile) : value;
    // With kSetReportOnly the file is left alone and only the report below is made.
    if ((flags & kSetReportOnly) == 0 && !WriteVariable(s.settingsFile, stored, stationValue)) return 0;
    reports = {{s.networkName, stationValue}};
  }
  // The report follows the write, so a 0 from here can mean that the value is stored locally but
  // the manager was not told.
  if (report && !s.remoteSource.empty() && !ReportToManager(stored, reports)) return 0;
  g_searchBusy = false;
  if (m_hooks.rereadSettings) m_hooks.rereadSettings();
  return 1;
}

// Sends "SetKeyName" for each report in turn; a busy manager (2 or 9) is asked again from the
// first after 30 seconds, then every 60 seconds.
bool VariableTable::ReportToManager(const std::string& name, const std::vector<Report>& reports) {
  std::vector<std::string> arguments;
  for (const Report& r : reports) {
    const std::string key = "," + name + "," + r.value;
    // All arguments are built and checked before the first is sent, so one that is too long stops
    // the whole report. The limit counts ",NAME,VALUE" without the network name.
    if (key.size() > kMaxReportKey) return false;
    arguments.push_back(r.networkName + key);
  }
  if (Stopping()) return false;
  unsigned wait = 30;
  for (;;) {
    uint16_t status = 0;
    // Each try starts again from the first argument, so a report already accepted is repeated when
    // a later one meets a busy manager.
    for (const std::string& argument : arguments) {
      status = RunManagerMethod(m_link, kManagerBatchObject, kSetKeyName, argument);
      if (status != 0) break;
    }
    if (status == 0) return true;
    if (status != transport::StatusBusy && status != transport::StatusTryLater) return false;
    DropManagerEndpoint(m_link, true);
    // Tries are not limited in number; stopping, success or a status other than busy ends them.
    if (Stopping()) return false;
    WaitRetry(wait);
    wait = 60;
  }
}

int VariableTable::SearchForFile(const std::string& name, const std::string& value, bool report) {
  // Holds the search back until 30 seconds have passed since the last noted event; a new event
  // during the wait prolongs it.
  while (g_event41Seen && win::GetTickCount() - g_lastEvent41 < 30000u) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  g_searchBusy = true;
  const std::string& file = Settings().settingsFile;
  // A null value deletes the key. An old [Variables] line would otherwise hide the directory that
  // the search puts in [Software].
  win::WritePrivateProfileString("Variables", name.c_str(), nullptr, file.c_str());
  // The entry is written as ",FILE"; its empty directory is what makes SearchSoftwareEntries look
  // for the file.
  if (file.empty() ||
      !win::WritePrivateProfileString("Software", name.c_str(), ("," + SearchedFileName(value)).c_str(), file.c_str())) {
    g_searchBusy = false;
    return 0;
  }
  SearchSoftwareEntries();
  if (report && !Settings().remoteSource.empty()) {
    std::string entry;
    const char* section = "Software";
    win::GetPrivateProfileString(section, name.c_str(), "", &entry, 4096, file.c_str());
    // When the file is not found, the search deletes the [Software] line and leaves an empty
    // [Variables] one, so that section is reported instead.
    if (entry.empty()) {
      section = "Variables";
      win::GetPrivateProfileString(section, name.c_str(), "", &entry, 4096, file.c_str());
    }
    // Without an update hook the report cannot be made and the call fails, though the search
    // result stays in the settings file.
    if (!m_hooks.updateRemoteSource || !m_hooks.updateRemoteSource(section, name, entry)) {
      g_searchBusy = false;
      return 0;
    }
  }
  return 1;
}

int VariableTable::ReportSiteVariables(const std::string& scriptFile) {
  for (const char* key : {"PolicyDir", "MeterDir"}) {
    std::string value;
    win::GetPrivateProfileString("Variables", key, "", &value, kVariableBufferSize, scriptFile.c_str());
    // Empty values are skipped, and the result is ignored, so one failed report does not hold up
    // the next.
    if (!value.empty()) SetVariable(key, value, kSetReportOnly);
  }
  const std::string vines = win::GetVinesUserName();
  if (!vines.empty()) SetVariable("StreetTalkName", vines, kSetReportOnly);
  return 0;
}

}  // namespace agent
