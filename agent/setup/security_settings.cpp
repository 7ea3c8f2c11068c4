// ReadSecuritySettings: wssecure.dat into the process-wide security state.
#include "agent/setup/security_settings.h"

#include <cctype>
#include <mutex>

#include "agent/log/agent_log.h"
#include "agent/state/agent_settings.h"
#include "platform/file.h"

namespace agent {

namespace {

std::mutex g_applierLock;  // also guards the state while a read replaces it
SecurityApplier g_applier;

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

void TakeLine(std::string_view line, bool installMode, SecuritySettings* out) {
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return;
  line.remove_prefix(start);
  // The entry ends at the first tab, so text after a tab is ignored, while blanks inside the entry
  // stay part of it.
  line = line.substr(0, line.find_first_of("\t\r\n"));  // CR: the file is read as text
  const std::string entry = Upper(line);
  if (entry.empty()) return;
  if (entry[0] != ';') {
    out->lockedEntries.push_back(entry);
    return;
  }
  // Switch words are looked for anywhere in a line that starts with ';', so one line can set
  // several; a ';' line with none of them has no effect.
  if (!installMode && entry.find("PREVENT") != std::string::npos) out->preventExecution = true;
  if (entry.find("DISABLENETWORK") != std::string::npos) out->transportFlags |= 1;
  if (entry.find("RCHCONFIRM") != std::string::npos) out->transportFlags |= 2;
}

// Only agentType is upper-cased, so word must be given in upper case.
bool HasWord(const std::string& agentType, const char* word) {
  return Upper(agentType).find(word) != std::string::npos;
}

}  // namespace

// The reference is handed out without the lock; a thread that may run beside a re-read needs
// SecuritySnapshot instead.
SecuritySettings& TheSecuritySettings() {
  static SecuritySettings settings;
  return settings;
}

SecuritySettings SecuritySnapshot() {
  std::lock_guard<std::mutex> hold(g_applierLock);
  return TheSecuritySettings();
}

void ParseSecurityText(std::string_view text, bool installMode, SecuritySettings* out) {
  *out = SecuritySettings{};
  // Lines are read into a 260-byte buffer: a longer line goes on as the next piece.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    size_t take = end == std::string_view::npos ? text.size() : end + 1;
    // A line of 600 bytes, line feed included, is taken as pieces of 259, 259 and 82.
    take = std::min(take, kMaxSecurityLine);
    TakeLine(text.substr(0, take), installMode, out);
    text.remove_prefix(take);
  }
}

std::string SecurityFilePath() {
  const AgentSettings& s = Settings();
  const bool userFile = HasWord(s.agentType, "BRANCH") || HasWord(s.agentType, "NOSPLIT");
  const std::string& file = userFile ? s.userFile : s.machineFile;
  // Without a backslash, find_last_of gives npos, npos + 1 wraps to 0, and the bare file name
  // remains.
  return file.substr(0, file.find_last_of('\\') + 1) + kSecurityFileName;
}

// The new applier is not called here; it first hears of the settings at the next successful read.
void SetSecurityApplier(SecurityApplier applier) {
  std::lock_guard<std::mutex> hold(g_applierLock);
  g_applier = std::move(applier);
}

bool ReadSecuritySettings() {
  const bool installMode = Settings().installMode;
  // Other writers are denied while the file is read.
  win::FileHandle file = win::CreateFile(SecurityFilePath(), win::GENERIC_READ | win::GENERIC_WRITE,
                                         win::FILE_SHARE_READ, win::OPEN_EXISTING);
  if (!file) {
    if (installMode) return true;
    WriteLog(LogKind::Error, 3001 /* "The security file cannot be found." */);
    return false;
  }
  std::string text;
  char buffer[4096];
  size_t done = 0;
  while (win::ReadFile(file, buffer, sizeof buffer, &done) && done > 0) text.append(buffer, done);
  file.Close();
  // Parsed into a local first, so the lock is held only for the replacement and the hand-over, not
  // for file work.
  SecuritySettings parsed;
  ParseSecurityText(text, installMode, &parsed);
  std::lock_guard<std::mutex> hold(g_applierLock);
  TheSecuritySettings() = parsed;
  // Runs with g_applierLock held. The mutex is not recursive, so the applier must not call
  // SecuritySnapshot, SetSecurityApplier or ReadSecuritySettings; it gets the settings as its
  // argument.
  if (g_applier) g_applier(parsed);
  return true;
}

}  // namespace agent
