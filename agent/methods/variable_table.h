// VariableTable: the values behind %[NAME] references — built-in names computed from the agent's
// state, free names from [Variables] and [Software] of a settings file — and setting them, with
// the report of a new value to the manager. docs/variables.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent/link/manager_method.h"
#include "agent/methods/variable_source.h"

namespace agent {

// Size of the buffers callers look values up into.
inline constexpr size_t kVariableBufferSize = 260;
// The longest report text ("," NAME "," VALUE) the manager takes.
inline constexpr size_t kMaxReportKey = 245;

// GetVariableFlags answers: a per-user variable must run in the user's context.
inline constexpr uint32_t kPerUserVariableFlags = 2;
inline constexpr uint32_t kAgentVariableFlags = 3;

// SetVariable flags.
inline constexpr uint32_t kSetReportOnly = 0x1;  // do not write the settings file, only report

// What setting variables needs from the layers above and from the system; each may be empty.
struct VariableHooks {
  // IMPERSONATE: start (true) or end (false) the impersonation of the logged-on administrator.
  // Empty: the installed AdministratorLogon (agent/link/administrator_logon.h) does it.
  std::function<void(bool start)> impersonate;
  // Re-reads the agent settings after a successful set.
  std::function<void()> rereadSettings;
  // True once the agent was told to stop.
  std::function<bool()> stopRequested;
  // A file search with a remote source: puts [section] name=entry into the master copy of the
  // running script (fetch into WSAGENT.TMP of the script directory, write, send back, delete).
  // Empty: such a search fails.
  std::function<bool(const std::string& section, const std::string& name, const std::string& entry)>
      updateRemoteSource;
  // The host name and its first address for IPHOSTNAME and IPADDRESS; empty: WinSock's.
  std::function<std::string()> hostName;
  std::function<std::string()> hostAddress;
};

// The search-busy flag and the time of the manager's last event 41, shared with the transport
// event callback (which answers event 41 with status 5 while a search is busy).
bool SoftwareSearchBusy();
void NoteManagerEvent41();

class VariableTable : public VariableSource {
 public:
  explicit VariableTable(VariableHooks hooks = {});

  // Looks name (bare or as %[NAME]) up into *buffer, at most size - 1 characters. source null:
  // the current settings file. Returns the value's length + 1; 0 when no built-in and neither
  // section has it (*buffer empty); -1 for an invalid name or source, or size 0.
  int GetVariable(const std::string& name, std::string* buffer, size_t size, const std::string* source = nullptr);

  // VariableSource: a lookup into a kVariableBufferSize buffer of the current settings file.
  bool GetVariable(const std::string& name, std::string* value) override;
  // kPerUserVariableFlags for a per-user name, kAgentVariableFlags for any other, 0 for a
  // reference that begins with "%[" without ending in "]".
  uint32_t GetVariableFlags(const std::string& name) override;

  // Sets a variable ("~" first: not reported; "*": for the user and the computer; a value
  // "FindFile$(file)": a file search). 1 when set (and reported), 0 when it could not be set or
  // reported, -1 for an invalid name. Reports nothing to the log.
  int SetVariable(const std::string& name, const std::string& value, uint32_t flags);

  // Fills in the directories of the [Software] entries of the current settings file by searching
  // the fixed drives; entries found nowhere become empty [Variables] entries.
  void SearchSoftwareEntries();

  // Reports PolicyDir and MeterDir of a new script file's [Variables], and the VINES user name,
  // to the manager (without writing them). Returns 0.
  int ReportSiteVariables(const std::string& scriptFile);

  // The manager link the reports use; kept between calls.
  ManagerEndpoint& Link() { return m_link; }

 private:
  int LookUpSource(const std::string& upperName, const std::string& name, const std::string& source,
                   std::string* value);
  int SearchForFile(const std::string& name, const std::string& value, bool report);
  struct Report {
    std::string networkName, value;
  };
  bool ReportToManager(const std::string& name, const std::vector<Report>& reports);
  bool Stopping() const { return m_hooks.stopRequested && m_hooks.stopRequested(); }

  VariableHooks m_hooks;
  ManagerEndpoint m_link;
};

// The agent's one table.
VariableTable& TheVariableTable();

// Expands the start-up references (%[USERNAME], %[WINDIR], %[IPADDRESS], ...) in a settings value
// of at most 259 characters, in place; values are expanded again where they are inserted. True
// when no reference is left. An invalid reference logs 57353, an undefined one 57354; the text is
// then emptied and the result is false. A result that would not fit, or an expansion that keeps
// going (a value that holds its own reference), counts as invalid.
bool ExpandSettingText(std::string* text, const VariableHooks& hooks = {});

// Replaces DOSENV$(NAME), MAPTOLETTER$(PATH) and CHR$(N) in text (in that order, each kind over
// the whole text). localName is the station name the drive mapping resolves for. False with
// *message set (57355 "Dos Variable '%s' is undefined") when an environment variable is not set.
bool ExpandTextFunctions(const std::string& text, std::string* out, char separator, std::string* message,
                         const std::string& localName);

}  // namespace agent
