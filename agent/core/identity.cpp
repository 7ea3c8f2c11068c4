// IdentifyAgent, SyncIdentityKey and GetOwnAddress.
#include "agent/core/identity.h"

#include <cctype>
#include <cstring>
#include <functional>

#include "agent/log/agent_log.h"
#include "agent/methods/drive_mapping.h"
#include "agent/methods/variable_names.h"
#include "agent/methods/variable_table.h"
#include "agent/script/profile_operations.h"
#include "agent/state/agent_settings.h"
#include "platform/filesys.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"
#include "transport/remote.h"

namespace agent {

namespace {

// Works out the agent's names, settings files and program directory from the installation file and
// the platform, and stores them in the shared object behind Settings(). IdentifyAgent runs the
// helpers in a fixed order, because later ones read fields that earlier ones filled: transport and
// agent type, derived names, user file, machine file, program directory. A failed step returns
// false and leaves the fields set so far in place. SyncIdentityKey carries a changed value into a
// working file, and GetOwnAddress takes the agent's address from the manager settings or from a
// listener.
constexpr size_t kNameLimit = 31;       // platform user and computer names
constexpr size_t kNbiosUserLimit = 16;  // a NetBIOS name
constexpr size_t kTextLimit = 260;      // names and directories read from the files
constexpr size_t kShortNameLetters = 7;
constexpr size_t kComputerNetworkLimit = 8;
constexpr const char* kSettingsFileName = "WSAGENT.INI";
constexpr const char* kManagerFile = "FLEETMGR.INI";

using Expander = std::function<bool(std::string* text)>;

std::string Cut(const std::string& text, size_t limit) { return text.substr(0, limit); }

std::string ReadText(const char* section, const char* key, const std::string& file) {
  std::string value;
  win::GetPrivateProfileString(section, key, "", &value, kTextLimit, file.c_str());
  return value;
}

// The words of the agent type and the transport names are compared without case.
bool Has(const std::string& agentType, const char* word) { return agentType.find(word) != std::string::npos; }
bool Is(const std::string& transport, const char* name) { return win::EqualNoCase(transport, name); }

// Letters and digits only, at most seven, upper case: "j.smith-2" gives "JSMITH2".
std::string ShortNetworkName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (out.size() == kShortNameLetters) break;
    // The casts matter: where char is signed, a byte above 0x7F is negative, and isalnum and
    // toupper do not accept such values.
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// A path the agent can open: mapped to a drive letter where it names a share, in its short form
// where it exists.
std::string Reachable(const std::string& path) {
  std::string mapped = path;
  // The mapping works on the copy in place, so a failure restores the text that was passed in.
  if (!TheDriveMapping().MapToLetter(&mapped, std::string(), true)) mapped = path;
  std::string shortPath;
  return win::GetShortPathName(mapped, &shortPath) ? shortPath : mapped;
}

// A settings file from a directory key of the installation file: "" when the key is empty.
bool SettingsFileFrom(const char* key, const std::string& installation, const Expander& expand,
                      std::string* file) {
  std::string dir = ReadText("Control", key, installation);
  // False means that the expansion failed, and *file is then unchanged. An empty key is a success
  // with an empty *file.
  if (!expand(&dir)) return false;
  file->clear();
  if (dir.empty()) return true;
  // With C:\AGENT in the key, the path handed to Reachable is C:\AGENT\WSAGENT.INI.
  if (dir.back() != '\\') dir += '\\';
  *file = Reachable(dir + kSettingsFileName);
  return true;
}

// ClientNetworkAddress of FLEETMGR.INI for a branch agent, with the IPX section as fallback.
std::string ManagerSideAddress(const std::string& transport) {
  std::string address = ReadText(transport.c_str(), "ClientNetworkAddress", kManagerFile);
  if (address.empty() && !Is(transport, "XPSPX.DLL")) address = ReadText("XPIPX.DLL", "ClientNetworkAddress", kManagerFile);
  return address;
}

void DeriveUserName(AgentSettings& s) {
  if (!s.userName.empty()) {
    s.userNetworkName = s.userName;
    return;
  }
  if (Is(s.transportType, "XPTCP.DLL") && Has(s.agentType, "BRANCH")) {
    s.userName = win::WinSockHostName();
    s.userNetworkName = s.userName;
  }
  // This branch leaves userNetworkName alone; IdentifyAgent fills it from userName if it is still
  // empty. Over XPTCPS.DLL the account is not asked for, so the name can stay empty here.
  if (s.userName.empty() && !Is(s.transportType, "XPTCPS.DLL")) {
    std::string account;
    if (win::GetUserName(&account)) s.userName = Cut(account, kNameLimit);
  }
}

void DeriveComputerName(AgentSettings& s) {
  // DOS agents get no derived computer name, and branch agents get one only over XPNBIOS.DLL,
  // where IdentifyAgent joins it to the user name.
  bool applies = !Has(s.agentType, "DOS") && (!Has(s.agentType, "BRANCH") || Is(s.transportType, "XPNBIOS.DLL"));
  if (!applies || !s.computerName.empty() || Is(s.transportType, "XPTCPS.DLL")) return;
  std::string platform;
  if (win::GetComputerName(&platform) && !platform.empty()) {
    s.computerName = Cut(platform, kNameLimit);
    return;
  }
  // A derived name carries "PC/" so that it cannot be taken for a real computer name.
  std::string derived = Is(s.transportType, "XPTCP.DLL") ? win::WinSockHostAddress() : std::string();
  // This fallback needs DeriveUserName to have run first. A user name "anna" gives "PC/anna"; if
  // both sources are empty, the computer name stays empty.
  if (derived.empty()) derived = s.userName;
  if (!derived.empty()) s.computerName = "PC/" + derived;
}

void ReadUserNodeName(AgentSettings& s) {
  std::string node = ReadText("Control", "NodeName", s.userFile);
  if (node.empty()) return;
  s.userName = node;
  s.nodeName = node;
  s.settingsNodeName = node;
  IdentityNodeNameFound().user = true;
  // Replaces the derived network name even when the key is missing. In that case the AgentVersion
  // from the installation file stays in force and no manager-side address is read.
  s.userNetworkName = ReadText("Control", "NetworkName", s.userFile);
  s.settingsNetworkName = s.userNetworkName;
  if (s.userNetworkName.empty()) return;
  s.agentVersion = ReadText("Control", "AgentVersion", s.userFile);
  if (Has(s.agentType, "BRANCH")) {
    s.managerSideAddress = ManagerSideAddress(s.transportType);
    // For a branch agent the address takes the place of the node name as user name; nodeName and
    // settingsNodeName still hold the node.
    s.userName = s.managerSideAddress;
  }
}

bool SettleMachineFile(AgentSettings& s, const Expander& expand, bool computerNameGiven) {
  if (!SettingsFileFrom("ComputerDir", s.installationFile, expand, &s.machineFile)) return false;
  // A computer name derived from the platform gives way to the NodeName stored here, but a
  // configured one does not.
  if (!computerNameGiven && !s.overwrite) {
    std::string node = ReadText("Control", "NodeName", s.machineFile);
    if (!node.empty()) {
      s.computerName = node;
      IdentityNodeNameFound().computer = true;
    }
    std::string network = ReadText("Control", "NetworkName", s.machineFile);
    if (!network.empty()) s.computerNetworkName = network;
  }
  if (s.computerNetworkName.empty()) {
    // The "_" marks user agents, so it is taken off before the name serves for the computer.
    // "JSMITH2" gives the computer "JSMITH2" and, below, the user "_JSMITH2"; cutting to seven
    // letters there keeps the marked name within eight.
    std::string user = s.userNetworkName;
    if (!user.empty() && user[0] == '_') user.erase(0, 1);
    s.computerNetworkName = Cut(user, kComputerNetworkLimit);
  }
  // User agents are known on the network by a leading "_".
  if (!s.userNetworkName.empty() && s.userNetworkName[0] != '_')
    s.userNetworkName = "_" + Cut(s.userNetworkName, kShortNameLetters);
  return true;
}

bool SettleProgramDirectory(AgentSettings& s, const Expander& expand) {
  std::string dir = ReadText("Control", "ExeDir", s.installationFile);
  if (!expand(&dir)) return false;
  if (!dir.empty()) {
    dir = Reachable(dir);
    if (dir.back() != '\\') dir += '\\';
    s.programDirectory = dir;
  }
  // A branch agent runs from the directory of its user file, whatever ExeDir says. Without a
  // backslash in the path, npos + 1 wraps to 0 and the directory becomes empty.
  if (Has(s.agentType, "BRANCH")) s.programDirectory = s.userFile.substr(0, s.userFile.find_last_of('\\') + 1);
  return true;
}

}  // namespace

// One static object for the whole process: it holds the findings of the latest IdentifyAgent run,
// which clears it at the start.
NodeNameFound& IdentityNodeNameFound() {
  static NodeNameFound flags;
  return flags;
}

bool IdentifyAgent() {
  VariableHooks hooks;
  hooks.hostName = win::WinSockHostName;
  hooks.hostAddress = win::WinSockHostAddress;
  // The lambda refers to the local hooks, so it must not be kept beyond this call.
  const Expander expand = [&hooks](std::string* text) { return ExpandSettingText(text, hooks); };
  AgentSettings& s = Settings();
  IdentityNodeNameFound() = NodeNameFound{};
  // The installation file is settled first: the names below are read from it.
  if (s.installationFile.empty()) s.installationFile = kSettingsFileName;
  std::string full;
  if (win::GetFullPathName(s.installationFile, &full)) s.installationFile = full;

  if (s.userName.empty()) s.userName = ReadText("Control", "UserName", s.installationFile);
  if (s.computerName.empty()) s.computerName = ReadText("Control", "ComputerName", s.installationFile);
  if (!expand(&s.userName) || !expand(&s.computerName)) return false;
  // Both flags are taken before the derivations fill the names. Later steps need to know whether a
  // name was configured, since only a derived one may be replaced by a stored NodeName.
  const bool userNameGiven = !s.userName.empty();
  const bool computerNameGiven = !s.computerName.empty();

  s.transportType = ReadText("Control", "TransportType", s.installationFile);
  if (s.transportType.empty()) {
    WriteLog(LogKind::Error, 4003 /* "Transport Error:Invalid transport type" */);
    return false;
  }
  s.netbiosAdapter = static_cast<int32_t>(win::GetPrivateProfileInt("Control", "NetBIOSAdapter", 0, s.installationFile.c_str()));
  // Has compares case-sensitively against upper-case words, so without this "Branch" would not be
  // recognised.
  s.agentType = UpperCased(ReadText("Control", "AgentType", s.installationFile));
  s.branchName = ReadText("Control", "BranchName", s.installationFile);
  s.agentVersion = ReadText("Control", "AgentVersion", s.installationFile);

  DeriveUserName(s);
  DeriveComputerName(s);
  s.useUniqueName = static_cast<int32_t>(win::GetPrivateProfileInt("Variables", "UseUniqueName", 0, s.installationFile.c_str()));
  // Needs both names settled. An account name "anna" on "PC7" becomes "anna/PC7", and its network
  // name then shortens to "ANNAPC7"; a configured "anna" has already set its network name and
  // shortens to "ANNA".
  if (s.useUniqueName == 1) s.userName += "/" + s.computerName;
  if (Has(s.agentType, "BRANCH") && Is(s.transportType, "XPNBIOS.DLL")) {
    // The computer name is folded into the user name, cut to 16 characters, and then cleared so
    // that it does not count as a separate identity.
    s.userName = Cut(s.userName + "/" + s.computerName, kNbiosUserLimit);
    s.computerName.clear();
  }
  if (s.userName.empty()) s.userName = Cut(s.userNetworkName, kNameLimit);
  if (s.userNetworkName.empty()) s.userNetworkName = s.userName;
  s.userNetworkName = ShortNetworkName(s.userNetworkName);

  if (s.userFile.empty() && !SettingsFileFrom("UserDir", s.installationFile, expand, &s.userFile)) return false;
  // Runs after the shortening, so a NetworkName from the user file is not reduced to letters and
  // digits.
  if (!userNameGiven && !s.overwrite && !s.userFile.empty()) ReadUserNodeName(s);
  bool ordinary = !Has(s.agentType, "BRANCH") && !Has(s.agentType, "DOS") && !Has(s.agentType, "NOSPLIT");
  if (ordinary && s.machineFile.empty() && !SettleMachineFile(s, expand, computerNameGiven)) return false;
  if (s.programDirectory.empty() && !SettleProgramDirectory(s, expand)) return false;
  return true;
}

bool SyncIdentityKey(FileOpContext& ctx, const std::string& workingFile, const std::string& key,
                     VariableSource& variables) {
  std::string value;
  // The default "|" tells a missing key from an empty one: a missing key is not added, while an
  // empty one can be filled. True also covers the cases with nothing to do; false means that the
  // write failed.
  if (!ReadProfileValue(ctx, workingFile, "Control", key, "|", &value, kTextLimit)) return true;
  if (!value.empty() && value[0] == '|') return true;
  std::string current;
  if (!variables.GetVariable(key, &current)) return true;
  // Cut to the limit used for the read, so that an overlong value is not compared at full length
  // with a shortened one.
  current = Cut(current, kTextLimit);
  if (current.empty() || current == value) return true;
  return WriteProfileValue(ctx, workingFile, "Control", key, current);
}

std::string GetOwnAddress(size_t size, FileOpContext* readerContext, CRemote* listener) {
  // Also guards the size - 1 below, which would wrap around for zero.
  if (size == 0) return std::string();
  const AgentSettings& s = Settings();
  // In batch mode the manager file decides alone: an empty address is returned without asking the
  // listener.
  if (s.batchMode && readerContext) {
    std::string address;
    std::string file = win::GetWindowsDirectory() + "\\" + kManagerFile;
    ReadProfileValue(*readerContext, file, s.transportType, "ClientNetworkAddress", "", &address, size);
    return address;
  }
  if (!listener) return std::string();
  std::string buffer(size, '\0');
  // Going through c_str() ends the string at the first NUL; returning buffer itself would keep the
  // padding up to size.
  if (listener->GetAddress(buffer.data(), size) != 0 && buffer[0] != '\0') return buffer.c_str();
  // The array may be full without a terminator, hence strnlen. Like a C buffer, a size of 16
  // yields at most 15 characters.
  return Cut(std::string(listener->m_localAddress, ::strnlen(listener->m_localAddress, sizeof listener->m_localAddress)), size - 1);
}

}  // namespace agent
