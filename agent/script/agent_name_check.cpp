// CheckAgentName and the agent's class word.
#include "agent/script/agent_name_check.h"

#include <cstring>

#include "agent/link/remote_paths.h"
#include "agent/log/agent_log.h"
#include "agent/methods/drive_mapping.h"
#include "agent/methods/variable_names.h"
#include "agent/script/create_agent_sources.h"
#include "agent/script/profile_operations.h"
#include "agent/script/seal_seed.h"
#include "agent/script/translate_line.h"
#include "agent/state/agent_settings.h"
#include "platform/path.h"
#include "transport/remote.h"

namespace agent {

namespace {

constexpr const char* kMeterDirReference = "%[METERDIR]";
constexpr size_t kValueSize = 4096;
constexpr size_t kInstallNameSize = 64;
constexpr int kBusyTries = 3;

bool Has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

void LogAbnormal(const std::string& text) {
  WriteLog(LogKind::Error, 3005 /* "Abnormal script termination: %s" */, text, true);
}

// A failed read of the template or a settings file: 3007 with the reader's error.
std::uint16_t ReadFailed(FileOpContext& ctx) {
  WriteLogProfileError(static_cast<int>(LogKind::Error), 3007 /* "Unable to read from script file %s" */,
                       ContextReaderError(ctx));
  return NameCheckFailed;
}

// MeterDir of [Variables] of a settings file, when it is given and the value is still the reference.
bool ReadMeterDir(FileOpContext& ctx, const std::string& file, std::string* value) {
  if (file.empty() || *value != kMeterDirReference) return true;
  return ReadProfileValue(ctx, file, "Variables", "MeterDir", kMeterDirReference, value, kValueSize);
}

// The meter directory of the request (steps 5 and 6). False when a read failed.
bool MeterDirectory(AgentCreation& c, std::string* out) {
  std::string value = kMeterDirReference;
  const AgentSettings& s = Settings();
  if (!s.overwrite && !ReadMeterDir(c.ctx, c.names.firstSource, &value)) return false;
  if (!ReadMeterDir(c.ctx, c.names.secondSource, &value) || !ReadMeterDir(c.ctx, s.settingsFile, &value)) return false;
  if (win::EqualNoCase(value, kMeterDirReference) || win::EqualNoCase(value, "%[DEFAULTDIR]")) {
    std::string dir = s.agentDirectory;
    if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
    TheDriveMapping().MapFromLetter(&dir, c.names.stationName);
    *out = dir;
  } else {
    TranslateLine(value, nullptr);
    *out = value;
  }
  return true;
}

// The server between the leading "\\" and the next "\\"; empty when the path has no such part.
std::string ServerOfManagerPath(const std::string& path) {
  if (path.rfind("\\\\", 0) != 0) return std::string();
  const size_t end = path.find("\\\\", 2);
  return end == std::string::npos ? std::string() : path.substr(2, end - 2);
}

// Steps 9 and 10: a link to server that is not busy, after at most three busy answers.
bool LinkToServer(ManagerLink& link, const std::string& server) {
  if (link.endpoint.remote && !win::EqualNoCase(link.partnerName, server)) DropManagerLink(link, true);
  if (link.endpoint.remote) link.endpoint.remote->m_status = 0;
  if (!link.endpoint.remote) ConnectManagerLink(link, server, true);
  const unsigned waits[] = {30, 60};
  for (int busy = 0; link.endpoint.remote && link.endpoint.remote->m_status == transport::StatusBusy; ++busy) {
    DropManagerLink(link, true);
    if (busy + 1 >= kBusyTries) return false;
    WaitRetry(waits[busy]);
    ConnectManagerLink(link, server, true);
  }
  if (link.endpoint.remote) return true;
  DropManagerLink(link, true);
  return false;
}

std::string ReplyText(const CRemote& remote, size_t at) {
  if (at >= sizeof remote.m_reply) return std::string();
  return std::string(remote.m_reply + at, ::strnlen(remote.m_reply + at, sizeof remote.m_reply - at));
}

// Step 11's name request on a connected link; 2 (busy) asks the caller to try again.
std::uint16_t AskForName(AgentCreation& c, std::uint16_t classWord, bool* busy) {
  CRemote& remote = *c.link.endpoint.remote;
  *busy = false;
  if (remote.m_status != 0) {
    LogAbnormal(remote.m_reply);
    return NameCheckFailed;
  }
  remote.SetPassword(c.link.linkPassword);
  remote.GetName(c.names.stationName.c_str(), c.names.nodeName.c_str(), c.names.installName.c_str(), c.names.meterDirectory.c_str(), classWord,
                 nullptr, 0, 0);
  if (remote.m_status == transport::StatusBusy) {
    *busy = true;
    return NameCheckFailed;
  }
  if (remote.m_status != 0) {
    LogAbnormal(remote.m_reply);
    return NameCheckFailed;
  }
  const std::string name = ReplyText(remote, 0);
  if (name.empty()) return NameTaken;
  AgentSettings& s = Settings();
  c.names.stationName = name;
  s.defaultDirectory = ReplyText(remote, transport::kNameRecordSecondText);
  std::uint32_t password = 0;
  if (ParseSeed(ReplyText(remote, transport::kNameRecordPassword), &password)) s.transportPassword = password;
  return NameAssigned;
}

}  // namespace

std::uint16_t AgentClassWord(const std::string& agentType, bool overwrite, const std::string& agentVersion) {
  std::uint16_t word = overwrite ? 0x0001 : 0;
  const bool branch = Has(agentType, "BRANCH");
  if (agentVersion.empty()) word |= 0x0004;
  if (branch) word |= 0x0008;
  if (Has(agentType, "WINUSER") || Has(agentType, "USER")) word |= 0x0010;
  if (Has(agentType, "WIN95")) word |= 0x0020;
  if (Has(agentType, "WINNT")) word |= 0x0040;
  if (!branch || Has(agentType, "WINDOWS")) word |= 0x0100;
  if (Has(agentType, "PLUS")) word |= 0x0400;
  if (Has(agentType, "ENTERPRISE") && !Has(agentType, "PLUS")) word |= 0x0800;
  if (Has(agentType, "WINNT40")) word |= 0x1000;
  return word;
}

std::uint16_t CheckAgentName(AgentCreation& c, const std::string& templatePath, const std::string& managerPath,
                             bool overwrite) {
  std::string templ = templatePath;
  if (!TheDriveMapping().MapToLetter(&templ, c.names.stationName, true)) {
    LogAbnormal("File not reachable");
    return NameCheckFailed;
  }
  std::string agentType;
  if (!ReadProfileValue(c.ctx, templ, "Control", "AgentType", "", &agentType, kValueSize)) return ReadFailed(c.ctx);
  TranslateLine(agentType, nullptr);
  const std::uint16_t classWord = AgentClassWord(UpperCased(agentType), overwrite, Settings().agentVersion);
  if (c.names.installName.empty()) {
    std::string name;
    if (!ReadProfileValue(c.ctx, templ, "Control", "InstallName", "", &name, kInstallNameSize)) return ReadFailed(c.ctx);
    FileVariableSource first(c.names.firstSource), second(c.names.secondSource);
    TranslateLine(name, &first);
    TranslateLine(name, &second);
    c.names.installName = name;
  }
  // A MeterDir that cannot be read fails the check like the other reads: going on would create
  // the agent without a name from the manager and report that as success.
  if (!MeterDirectory(c, &c.names.meterDirectory)) return ReadFailed(c.ctx);
  if (const std::string server = ServerOfManagerPath(managerPath); !server.empty()) Settings().remoteServer = server;
  const std::string rewritten = PrepareAfterLocalTest(managerPath, PreparationFromSettings(c.names.stationName));
  RemotePath split;
  if (!SplitRemotePath(rewritten, &split) || split.form != RemotePathForm::Backslash || split.server.empty()) {
    LogAbnormal("File not reachable or invalid");
    return NameCheckFailed;
  }
  for (;;) {
    if (!LinkToServer(c.link, split.server)) return NameCheckFailed;
    bool busy = false;
    const std::uint16_t result = AskForName(c, classWord, &busy);
    if (!busy) return result;
    DropManagerLink(c.link, true);
    if (c.link.stopRequested && c.link.stopRequested()) return NameCheckFailed;
    WaitRetry(60);
  }
}

}  // namespace agent
