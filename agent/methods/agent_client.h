// AgentClient: the callback object the agent gives its editors (property Client), one counted
// object with the three interfaces of platform/plugin_abi.h: IAgentVariables (the variable table),
// IAgentPaths (the drive mapping's two directions) and IAgentCommands (ExecuteLine, "sleep1"
// through WaitRetry,
// AddUndoScript, log lines). It lives as long as anyone holds a reference: the run that made it
// or an editor that kept it. docs/plugin-abi.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "agent/methods/variable_source.h"
#include "platform/plugin_abi.h"

namespace agent {

class VariableTable;

// What the client does through the layers that made it; each may be empty.
struct AgentClientHooks {
  // Runs a line through a temporary executor built like the run's (no notification sink) and
  // answers its method result code. Empty: 1.
  std::function<int(const std::string& line)> executeLine;
  // Appends undo lines to the undo record; 0 when taken. Empty: 1 (refused).
  std::function<int(const std::string& text)> addUndoScript;
};

class AgentClient : public VariableSource {
 public:
  // A new client with one reference, for the caller to Release.
  static AgentClient* Create(VariableTable& table, std::string localName, AgentClientHooks hooks);

  uint32_t AddRef() { return ++m_refs; }
  uint32_t Release();

  // Drops the hooks (the executor that gave them goes); an editor that still holds the client
  // gets 1 from ExecuteLine and AddUndoScript from now on.
  void Detach() { m_hooks = {}; }

  // The interfaces as C pointers (no reference added).
  void* Variables() { return &m_variables; }
  void* Paths() { return &m_paths; }
  void* Commands() { return &m_commands; }
  // One of the three (one more reference), or DW_E_NOINTERFACE; IUnknown gives IAgentVariables.
  int32_t QueryInterface(const char* iid, void** out);

  // VariableSource, for the executor's own expansions.
  bool GetVariable(const std::string& name, std::string* value) override;
  uint32_t GetVariableFlags(const std::string& name) override;

  // The operations behind the slots.
  int32_t SetVariable(const std::string& name, const std::string& value);
  int32_t GetVariable(const std::string& name, char* buffer, int32_t size);
  int32_t GetContext() const;
  int32_t ExecuteLine(const std::string& line);
  int32_t AddUndoScript(const std::string& text);
  int32_t WriteLog(int32_t kind, const std::string& text, bool suppressInUndo);
  bool ToNetworkPath(std::string* path);
  bool ToLetterPath(std::string* path);

 private:
  AgentClient(VariableTable& table, std::string localName, AgentClientHooks hooks);
  ~AgentClient() override = default;

  struct Interface {
    const void* table;  // first, as the C side expects
    AgentClient* owner;
  };

  VariableTable& m_table;
  std::string m_localName;
  AgentClientHooks m_hooks;
  std::atomic<uint32_t> m_refs{1};
  Interface m_variables, m_paths, m_commands;
};

// One reference to a client.
class AgentClientRef {
 public:
  explicit AgentClientRef(AgentClient* adopted = nullptr) : m_client(adopted) {}
  ~AgentClientRef() {
    if (m_client) m_client->Release();
  }
  AgentClientRef(const AgentClientRef&) = delete;
  AgentClientRef& operator=(const AgentClientRef&) = delete;
  AgentClient* get() const { return m_client; }
  AgentClient* operator->() const { return m_client; }

 private:
  AgentClient* m_client;
};

// The line that tells the user context a variable's new value.
std::string SetVariableLine(const std::string& name, const std::string& value);

}  // namespace agent
