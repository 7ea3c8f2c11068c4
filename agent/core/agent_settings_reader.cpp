// Reading the agent's settings files into AgentSettings.
#include "agent/core/agent_settings_reader.h"

#include <algorithm>
#include <cctype>

#include "agent/log/agent_log.h"
#include "agent/methods/drive_mapping.h"
#include "agent/methods/file_op_context.h"
#include "agent/methods/variable_names.h"
#include "agent/methods/variable_table.h"
#include "agent/script/profile_operations.h"
#include "agent/script/seal_seed.h"
#include "platform/filesys.h"
#include "platform/profile.h"
#include "transport/remote.h"
#include "transport/remote_dial.h"

namespace agent {

namespace {

// Fills AgentSettings from INI files by two routes. OwnReader goes through ReadProfileValue, and a
// failure there makes the reading function log and return false; ApiText and ApiInt use the
// Windows profile calls, which give a default instead of an error. ReadStartupSettings settles the
// network name, settings file and agent directory that ReadAgentSettings builds on, so it has to
// come first. Several values also go straight on to the log and the transport library, so a read
// has effects beyond the structure.
constexpr size_t kValueSize = 260;
constexpr size_t kExpansionSize = 4096;

// The agent's own reader with its last error, as the log reports it.
class OwnReader : public ProfileReaderError {
 public:
  explicit OwnReader(std::string file) : m_file(std::move(file)) {}
  // False after logging 3007 with the reader's error.
  bool Read(const char* section, const char* key, const std::string& defaultValue, std::string* value,
            size_t size = kValueSize) {
    if (ReadQuietly(section, key, defaultValue, value, size)) return true;
    LogFailure();
    return false;
  }
  bool ReadQuietly(const std::string& section, const char* key, const std::string& defaultValue, std::string* value,
                   size_t size = kValueSize) {
    return ReadProfileValue(m_ctx, m_file, section, key, defaultValue, value, size);
  }
  void LogFailure() const { WriteLogProfileError(LogKind::Error, 3007 /* "Unable to read from script file %s" */, *this); }
  // Lets ReadWorkingFileKeys tell an absent transport section from other read errors.
  bool SectionMissing() const { return m_ctx.ErrorCode() == -141; }
  std::string ErrorText() const override { return m_ctx.ErrorText(); }
  int32_t ErrorCode() const override { return m_ctx.ErrorCode(); }

 private:
  std::string m_file;
  // Shared by the reads of one reader, so an error has to be looked at before the next read.
  FileOpContext m_ctx;
};

// A missing file, section or key all end in defaultValue, without a way to tell them apart.
std::string ApiText(const std::string& file, const char* section, const char* key, const char* defaultValue = "") {
  std::string value;
  win::GetPrivateProfileString(section, key, defaultValue, &value, kValueSize, file.c_str());
  return value;
}

int32_t ApiInt(const std::string& file, const char* section, const char* key, int defaultValue) {
  return static_cast<int32_t>(win::GetPrivateProfileInt(section, key, defaultValue, file.c_str()));
}

// Leading blanks skipped, digits up to the first other character; no digits gives 0.
long PlainDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Digits beyond the bound are passed over but not added: with a 64-bit long, 1234567890123
    // gives 123456789012.
    if (value < 100000000000L) value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Digits of radix from the start of text, stopping at the first character that is not one.
uint32_t RadixPrefix(const std::string& text, int radix) {
  uint32_t value = 0;
  // For blank or empty text the search gives npos; the minimum turns that into the length, so
  // substr returns an empty string instead of throwing.
  for (char c : text.substr(std::min(text.size(), text.find_first_not_of(' ')))) {
    // In radix 16, F is 15 and counts while G is 16 and ends the number. A character that is
    // neither digit nor letter gets the radix itself, which ends it too.
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : std::isalpha(static_cast<unsigned char>(c))
                          ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                          : radix;
    if (digit >= radix) break;
    // Wraps modulo 2^32: in radix 16, 123456789 leaves 0x23456789.
    value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
  }
  return value;
}

bool IsOne(const std::string& text) { return text == "1"; }

// Only words is raised to upper case, so word must be passed in capitals.
bool Contains(const std::string& words, const char* word) {
  return UpperCased(words).find(word) != std::string::npos;
}

// Reads an own-reader number; an empty value keeps *field.
template <typename T>
bool ReadNumber(OwnReader& reader, const char* section, const char* key, T* field) {
  std::string text;
  if (!reader.Read(section, key, "", &text)) return false;
  // Text without leading digits is not empty and does overwrite the field: 12x stores 12, abc
  // stores 0.
  if (!text.empty()) *field = static_cast<T>(PlainDecimal(text));
  return true;
}

// Puts variable values in place of %[name] references, from left to right. A reference without a
// closing bracket ends the search and stays as written.
std::string ResolveReferences(const std::string& text) {
  std::string out = text;
  size_t from = 0;
  for (;;) {
    const size_t at = out.find("%[", from);
    if (at == std::string::npos) break;
    const size_t close = out.find(']', at);
    if (close == std::string::npos) break;
    std::string value;
    // A reference stays in the text when GetVariable gives no positive result or when the new text
    // would reach 4096 characters.
    if (TheVariableTable().GetVariable(out.substr(at, close + 1 - at), &value, kExpansionSize) > 0 &&
        out.size() - (close + 1 - at) + value.size() < kExpansionSize) {
      out.replace(at, close + 1 - at, value);
      // Searching goes on behind the inserted value, so a value that itself contains %[ is not
      // expanded again and cannot keep the loop running.
      from = at + value.size();
    } else {
      from = close + 1;
    }
  }
  return out;
}

// InstallDir and MeterDir: an empty value is the agent directory in its network form.
std::string SiteDirectory(const std::string& value, const AgentSettings& s) {
  if (!value.empty()) return ResolveReferences(value);
  std::string dir = s.agentDirectory;
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  TheDriveMapping().MapFromLetter(&dir, s.networkName);
  return dir;
}

std::string UndoDirectory(const std::string& value, const AgentSettings& s) {
  // An unset directory means the one that holds the working file, while an unreachable one ends in
  // the agent directory below; neither stops the reading of the settings.
  if (value.empty()) return DirectoryOf(s.workingFile);
  std::string dir = value;
  if (dir.back() != '\\') dir += '\\';
  if (TheDriveMapping().MapToLetter(&dir, s.networkName, true)) return dir;
  WriteLog(LogKind::Error, 3024 /* "The file %s is not reachable." */, dir);
  return s.agentDirectory;
}

}  // namespace

void ReadDialupSettings(AgentSettings* s) {
  const std::string& file = s->workingFile;
  s->ownPhoneNumber = ApiText(file, "Variables", "PhoneNumber");
  s->dialupEnabled = IsOne(ApiText(file, "Control", "Dialup", "0"));
  // With dial-up off, the remaining fields and the transport library's dial options keep what they
  // held.
  if (!s->dialupEnabled) return;
  s->dialupConnection = ApiText(file, "Dialup", "ManagerPhoneBook", kDefaultPhoneBook);
  // The API default covers an absent key; a key that is present but empty comes back empty and
  // needs this second step.
  if (s->dialupConnection.empty()) s->dialupConnection = kDefaultPhoneBook;
  CRemoteDial::SetPhoneBook(s->dialupConnection.c_str());
  s->managerPhoneNumber = ApiText(file, "Dialup", "ManagerPhoneNumber");
  s->dialNumber = ApiText(file, "Dialup", "OverridePhoneNumber", kDefaultDialNumber);
  s->dialupUser = ApiText(file, "Dialup", "DialupUser");
  s->dialupPassword = ApiText(file, "Dialup", "DialupPassword");
  CRemote::SetGlobalOption(transport::GlobalDialUser, s->dialupUser.c_str(), s->dialupUser.size());
  CRemote::SetGlobalOption(transport::GlobalDialPassword, s->dialupPassword.c_str(), s->dialupPassword.size());
}

bool ReadWorkingFileKeys(const AgentSwitches& switches, AgentSettings* s) {
  OwnReader reader(s->workingFile);
  std::string text;
  // A -Q on the command line wins: the file's Quiet is then not read at all.
  if (!switches.quiet) {
    if (!reader.Read("Control", "Quiet", "", &text)) return false;
    s->quiet = IsOne(text);
  }
  // Read quietly, because the message depends on the cause: 3046 for an absent section, 3007 for
  // the rest.
  if (!reader.ReadQuietly(s->transportType, "ClientNetworkAddress", "", &s->managerAddress)) {
    if (reader.SectionMissing()) {
      WriteLog(LogKind::Error, 3046 /* "Unable to find the manager's network address in %s." */, s->workingFile);
    } else {
      reader.LogFailure();
    }
    return false;
  }
  if (!reader.Read("Control", "RemoteSource", "", &s->remoteSource)) return false;
  std::string server = s->remoteSource;
  while (!server.empty() && server[0] == '\\') server.erase(0, 1);
  // For \\SRV\SHARE\WSAGENT.INI this leaves SRV; without a further backslash the whole rest is
  // taken.
  s->remoteServer = server.substr(0, server.find('\\'));
  if (!reader.Read("Variables", "Visible", "", &text)) return false;
  // Visible in [Variables] comes first, and [Control] is asked only when that one is empty.
  if (text.empty() && !reader.Read("Control", "Visible", "", &text)) return false;
  s->visible = IsOne(text);
  if (!reader.Read("Control", "ExitAfterStart", "", &text)) return false;
  s->exitAfterStart = IsOne(text);
  if (!reader.Read("Variables", "Manual", "", &text)) return false;
  s->manual = IsOne(text);
  return true;
}

bool ReadStartupSettings(AgentSettings* s, const std::string& shortNetworkName) {
  OwnReader reader(s->settingsFile);
  std::string name;
  if (!reader.Read("Control", "NetworkName", "", &name, kMaxNetworkName + 1)) return false;
  s->networkName = !name.empty() ? name : shortNetworkName.substr(0, kMaxNetworkName);
  if (s->networkName.empty()) {
    WriteLog(LogKind::Error,
             3003 /* "The Workstation Agent could not automatically detect a user name.  Please use the -N option." */);
    return false;
  }
  // A branch agent that already has a node name keeps it; in other cases the name is read again,
  // with the user name as the fallback.
  if (!Contains(s->agentType, "BRANCH") || s->nodeName.empty()) {
    if (!reader.Read("Control", "NodeName", "", &name, kMaxNetworkName + 1)) return false;
    s->nodeName = !name.empty() ? name : s->userName.substr(0, kMaxNetworkName);
  }
  if (!reader.Read("Control", "NetworkSource", "", &s->networkSource, kMaxNetworkSource + 1)) return false;
  if (!s->networkSource.empty()) {
    // Mapped in a copy, so that networkSource keeps its network form for the message and for later
    // use.
    std::string source = s->networkSource;
    if (!TheDriveMapping().MapToLetter(&source, s->networkName, true)) {
      WriteLog(LogKind::Error, 3024 /* "The file %s is not reachable." */, s->networkSource);
      return false;
    }
    // The reader above holds its own copy of the old file name, so keys of the new file need a new
    // reader, as ReadAgentSettings makes.
    s->settingsFile = source;
    s->agentDirectory = DirectoryOf(source);
  }
  SetAgentDirectory(s->agentDirectory);
  return true;
}

bool ReadAgentSettings(AgentSettings* s) {
  OwnReader reader(s->settingsFile);
  std::string text;
  if (!ReadNumber(reader, "Variables", "LogLevel", &s->logLevel)) return false;
  // Takes effect at once, so that messages from the remaining reads already follow the new level.
  Log().logLevel = s->logLevel;
  if (!ReadNumber(reader, "Variables", "MaxNumberOfUndos", &s->maxNumberOfUndos)) return false;
  if (!reader.Read("Variables", "UndoDirectory", "", &text)) return false;
  s->undoDirectory = UndoDirectory(text, *s);
  if (!ReadNumber(reader, "Variables", "MaxLogFileSize", &s->maxLogFileSize)) return false;
  // A maximum size of 0 switches logging off whatever LogLevel says, which is why the level is
  // handed to the log a second time.
  if (s->maxLogFileSize == 0) s->logLevel = 0;
  Log().logLevel = s->logLevel;
  Log().maxLogFileSize = LogCapFor(s->maxLogFileSize);
  if (!reader.Read("Control", "Password", "", &s->passwordList, kExpansionSize)) return false;
  const SealSettings& seal = CurrentSealSettings();
  // Must come before SetGlobalPassword, which passes on the current and previous passwords worked
  // out here.
  ApplyPasswordList(s->passwordList, seal.defaultSeed, seal.radix, s);
  SetGlobalPassword(*s);
  if (!ReadNumber(reader, "Variables", "InventoryUpdate", &s->inventoryUpdate)) return false;
  if (!reader.Read("Variables", "InventoryItems", "", &s->inventoryItems)) return false;
  if (s->inventoryItems.empty()) s->inventoryItems = kDefaultInventoryItems;
  for (auto [key, field] : {std::pair{"ExtendedInventoryFiles", &s->extendedInventoryFiles},
                            std::pair{"ExtendedInventoryRun", &s->extendedInventoryRun}}) {
    if (!reader.Read("Variables", key, "", &text)) return false;
    // An empty value keeps the present setting here, whereas InventoryItems above falls back to
    // its default list.
    if (!text.empty()) *field = text;
  }
  if (!reader.Read("Variables", "RemoteDir", "", &s->remoteDir)) return false;
  if (!reader.Read("Variables", "InstallFiles", "", &s->installFiles)) return false;
  if (!reader.Read("Variables", "RControlFiles", "", &s->rcontrolFiles)) return false;
  if (!reader.Read("Control", "InstallDir", "", &text)) return false;
  // An empty value is built from agentDirectory and networkName, and a given one may use
  // variables, so these have to be settled by now.
  s->installDirectory = SiteDirectory(text, *s);
  if (!reader.Read("Variables", "MeterDir", "", &text)) return false;
  s->meterDirectory = SiteDirectory(text, *s);
  return true;
}

void ApplyPasswordList(const std::string& passwordList, uint32_t defaultSeed, int radix, AgentSettings* s) {
  uint32_t transportPassword = defaultSeed;
  if (passwordList.empty()) {
    s->sealSeed = defaultSeed;
  } else {
    // The first entry is the seal seed and the last one the transport password: 1A,2B,3C in radix
    // 16 gives 0x1A and 0x3C, and 2B is passed over. A single entry serves as both.
    s->sealSeed = RadixPrefix(passwordList.substr(0, passwordList.find_first_of(" ,")), radix);
    const size_t comma = passwordList.rfind(',');
    transportPassword = RadixPrefix(comma == std::string::npos ? passwordList : passwordList.substr(comma + 1), radix);
  }
  // Rereading an unchanged list must not push the previous password out, so it moves on only when
  // the value differs.
  if (transportPassword != s->transportPassword) s->previousTransportPassword = s->transportPassword;
  s->transportPassword = transportPassword;
  s->sealRadix = radix;
}

void TakeSiteSettings(const SiteSettings& site, AgentSettings* s) {
  s->linkPassword = site.linkPassword;
  s->sealRadix = site.sealRadix;
}

void SetGlobalPassword(const AgentSettings& s) {
  CRemote::SetGlobalPassword(s.transportPassword, s.previousTransportPassword);
}

void ReadRetryTime(AgentSettings* s) {
  s->retryTime = ApiInt(s->programDirectory + "FLEETCOM.INI", "Network", "RetryTime", kDefaultRetryTime);
}

}  // namespace agent
