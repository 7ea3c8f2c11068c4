// The agent's callback object and its three C tables.
#include "agent/methods/agent_client.h"

#include <strings.h>

#include <cstring>

#include "agent/link/manager_method.h"
#include "agent/log/agent_log.h"
#include "agent/methods/drive_mapping.h"
#include "agent/methods/method_executor.h"
#include "agent/methods/variable_table.h"
#include "platform/path.h"
#include "platform/sysinfo.h"

namespace agent {

namespace {

// Every interface pointer is {table, owner}.
struct InterfaceView {
  // The layout repeats AgentClient's private Interface, table first and owner second. The two must
  // change together, because the slots find their object through this view.
  const void* table;
  AgentClient* owner;
};
// self must be a pointer to one of the client's three interface fields. Their owner leads back to
// the same object, so AddRef and Release act on one count whichever interface they come through.
AgentClient& Owner(void* self) { return *static_cast<InterfaceView*>(self)->owner; }

int32_t QueryInterfaceSlot(void* self, const char* iid, void** out) { return Owner(self).QueryInterface(iid, out); }
uint32_t AddRefSlot(void* self) { return Owner(self).AddRef(); }
uint32_t ReleaseSlot(void* self) { return Owner(self).Release(); }

// Building a std::string from a null pointer is undefined, so a null from the C side becomes empty
// text here.
std::string Text(const char* text) { return text ? text : ""; }

int32_t SetVariableSlot(void* self, const char* name, const char* value) {
  return Owner(self).SetVariable(Text(name), Text(value));
}
int32_t GetVariableSlot(void* self, const char* name, char* buffer, int32_t size) {
  return Owner(self).GetVariable(Text(name), buffer, size);
}
int32_t GetContextSlot(void* self) { return Owner(self).GetContext(); }
uint32_t GetVariableFlagsSlot(void* self, const char* name) { return Owner(self).GetVariableFlags(Text(name)); }

// In place in the caller's buffer; a translation that would not fit leaves the path as it was.
int32_t Translated(char* path, int32_t size, bool toNetwork, AgentClient& client) {
  if (!path || size < 1) return 0;
  // Ends the text inside the buffer before it is read as a C string; a buffer filled without a
  // terminator loses its last byte.
  path[size - 1] = '\0';
  std::string text = path;
  if (!(toNetwork ? client.ToNetworkPath(&text) : client.ToLetterPath(&text))) return 0;
  // The terminator needs a byte too: a buffer of 10 takes a result of 9 characters and refuses one
  // of 10.
  if (text.size() >= static_cast<size_t>(size)) return 0;
  std::memcpy(path, text.c_str(), text.size() + 1);
  return 1;
}
int32_t ToNetworkSlot(void* self, char* path, int32_t size) { return Translated(path, size, true, Owner(self)); }
int32_t ToLetterSlot(void* self, char* path, int32_t size) { return Translated(path, size, false, Owner(self)); }

int32_t ExecuteLineSlot(void* self, const char* line) { return Owner(self).ExecuteLine(Text(line)); }
int32_t ReservedSlot(void*) { return 1; }
int32_t AddUndoScriptSlot(void* self, const char* text) { return Owner(self).AddUndoScript(Text(text)); }
int32_t WriteLogSlot(void* self, int32_t kind, const char* text, int32_t suppressInUndo) {
  return Owner(self).WriteLog(kind, Text(text), suppressInUndo != 0);
}

// Slot order is the binary contract with the editors. Moving or inserting an entry would make a
// caller run the wrong function.
const DwAgentVariablesTable kVariablesTable = {QueryInterfaceSlot, AddRefSlot,      ReleaseSlot,         SetVariableSlot,
                                               GetVariableSlot,    GetContextSlot, GetVariableFlagsSlot};
const DwAgentPathsTable kPathsTable = {QueryInterfaceSlot, AddRefSlot, ReleaseSlot, ToNetworkSlot, ToLetterSlot};
// ReservedSlot holds the fifth place, so that AddUndoScript and WriteLog stay sixth and seventh.
const DwAgentCommandsTable kCommandsTable = {QueryInterfaceSlot, AddRefSlot,        ReleaseSlot, ExecuteLineSlot,
                                             ReservedSlot,       AddUndoScriptSlot, WriteLogSlot};

bool SameIid(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

}  // namespace

// The count covers name, separator and value but not the dash before them: "A" and "b" make "A,
// b", and the line ends in "4, -A, b".
std::string SetVariableLine(const std::string& name, const std::string& value) {
  const std::string data = name + ", " + value;
  return "OLE_OA1, SystemEditor, SetVariable, 1.00.00, , " + std::to_string(data.size()) + ", -" + data;
}

AgentClient* AgentClient::Create(VariableTable& table, std::string localName, AgentClientHooks hooks) {
  return new AgentClient(table, std::move(localName), std::move(hooks));
}

// The interface fields store this, so the object must stay at one address for as long as it lives.
AgentClient::AgentClient(VariableTable& table, std::string localName, AgentClientHooks hooks)
    : m_table(table),
      m_localName(std::move(localName)),
      m_hooks(std::move(hooks)),
      m_variables{&kVariablesTable, this},
      m_paths{&kPathsTable, this},
      m_commands{&kCommandsTable, this} {}

uint32_t AgentClient::Release() {
  // The new count is kept in a local because m_refs is gone after the delete, and reading it again
  // could show another thread's change.
  const uint32_t left = --m_refs;
  if (left == 0) delete this;
  return left;
}

int32_t AgentClient::QueryInterface(const char* iid, void** out) {
  if (!out) return DW_E_POINTER;
  *out = nullptr;
  if (!iid) return DW_E_NOINTERFACE;
  if (SameIid(iid, DW_IID_AGENT_VARIABLES) || SameIid(iid, DW_IID_UNKNOWN)) *out = &m_variables;
  else if (SameIid(iid, DW_IID_AGENT_PATHS)) *out = &m_paths;
  else if (SameIid(iid, DW_IID_AGENT_COMMANDS)) *out = &m_commands;
  else return DW_E_NOINTERFACE;
  // Counted only once an interface was found; a refused iid leaves *out null and the count
  // unchanged.
  AddRef();
  return DW_S_OK;
}

bool AgentClient::GetVariable(const std::string& name, std::string* value) { return m_table.GetVariable(name, value); }

uint32_t AgentClient::GetVariableFlags(const std::string& name) { return m_table.GetVariableFlags(name); }

int32_t AgentClient::SetVariable(const std::string& name, const std::string& value) {
  // The table reports success as 1, while this method answers 0 for success and 1 for failure.
  if (m_table.SetVariable(name, value, 0) != 1) return 1;
  // The user side learns the same value; a line it cannot get is no failure of the set.
  HandToUserContext(SetVariableLine(name, value));
  return 0;
}

int32_t AgentClient::GetVariable(const std::string& name, char* buffer, int32_t size) {
  if (!buffer || size < 1) return -1;
  std::string value;
  const int result = m_table.GetVariable(name, &value, static_cast<size_t>(size));
  // Cuts the value to leave room for the terminator: with size 4, "ABCDE" is stored as "ABC",
  // while "AB" fits whole.
  const size_t n = value.size() < static_cast<size_t>(size) ? value.size() : static_cast<size_t>(size) - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return result;
}

int32_t AgentClient::GetContext() const {
  std::string system = win::GetSystemDirectory();
  // "C:\WINDOWS\SYSTEM32" becomes "C:\WINDOWS\SYSTEM", so both spellings give 8 when the directory
  // lies directly below the Windows directory.
  if (system.size() >= 8 && win::EqualNoCase(system.substr(system.size() - 8), "SYSTEM32")) system.resize(system.size() - 2);
  return win::EqualNoCase(system, win::GetWindowsDirectory() + "\\SYSTEM") ? 8 : 16;
}

int32_t AgentClient::ExecuteLine(const std::string& line) {
  // Compares the first six characters only and does not use the hooks, so it still works after
  // Detach.
  if (line.compare(0, 6, "sleep1") == 0) {
    WaitRetry(1);  // 1000 ms and a random 0 to 99, ended early as the retry waits are
    return MethodOk;
  }
  // The comma expression counts a reference before keep adopts it. Its release on return may
  // delete this object, so no member may be touched after the hook has run.
  AgentClientRef keep((AddRef(), this));  // an editor may drop its reference while the line runs
  return m_hooks.executeLine ? m_hooks.executeLine(line) : MethodFailed;
}

int32_t AgentClient::AddUndoScript(const std::string& text) {
  return m_hooks.addUndoScript ? m_hooks.addUndoScript(text) : 1;
}

int32_t AgentClient::WriteLog(int32_t kind, const std::string& text, bool suppressInUndo) {
  // The qualified name is needed, as the member WriteLog hides the function. The text goes in as
  // an argument, so percent signs in it are not read as formats.
  agent::WriteLog(kind, 2026 /* "%s" */, text.c_str(), true, suppressInUndo);
  return 0;
}

bool AgentClient::ToNetworkPath(std::string* path) { return TheDriveMapping().MapFromLetter(path, m_localName); }

bool AgentClient::ToLetterPath(std::string* path) { return TheDriveMapping().MapToLetter(path, m_localName, true); }

}  // namespace agent
