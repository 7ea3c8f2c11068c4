// The workstation's security settings (wssecure.dat beside the agent's settings file): the
// directories the manager's administrator may not reach and three switches. docs/security.md.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

inline constexpr const char* kSecurityFileName = "wssecure.dat";
inline constexpr size_t kMaxSecurityLine = 259;

// The process-wide state the file gives.
struct SecuritySettings {
  std::vector<std::string> lockedEntries;  // upper case, in file order
  bool preventExecution = false;           // PREVENT: method lines may not start programs
  std::uint32_t transportFlags = 0;        // 1 DISABLENETWORK, 2 RCHCONFIRM
};

SecuritySettings& TheSecuritySettings();
// A copy taken under the lock a re-read writes under (for threads other than the work thread).
SecuritySettings SecuritySnapshot();

// Replaces *out by what text says. installMode: PREVENT is ignored (an installation run).
void ParseSecurityText(std::string_view text, bool installMode, SecuritySettings* out);

// The file's DOS path: the directory of the machine settings file, or of the user settings file
// for an agent type with BRANCH or NOSPLIT, then "wssecure.dat".
std::string SecurityFilePath();

// Who gets the locks and the transport flags: the agent's listener. Called after every
// successful read; the listener code also applies TheSecuritySettings() to each new listener.
using SecurityApplier = std::function<void(const SecuritySettings&)>;
void SetSecurityApplier(SecurityApplier applier);

// Reads the file into TheSecuritySettings() (the old list is replaced, not appended to) and hands
// it on. A file that cannot be opened: with -I true and the state left as it was; without -I
// message 3001 and false.
bool ReadSecuritySettings();

}  // namespace agent
