// What every editor module is made of: an Editor object behind the C interface of
// platform/plugin_abi.h (the kit's DwCreateObject, reference counting, member lookup, exceptions
// caught at the boundary) and the agent's callback object as the editor holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/plugin_abi.h"

namespace editorkit {

// The answer of one member: a status, a number or a text, or an automation exception.
struct Answer {
  int32_t status = DW_S_OK;
  int32_t number = 0;
  std::string text;
  int16_t code = 0;
  std::string description;

  static Answer Number(int32_t n) {
    Answer a;
    a.number = n;
    return a;
  }
  static Answer Text(std::string t) {
    Answer a;
    a.text = std::move(t);
    return a;
  }
  static Answer Exception(int16_t code, std::string description) {
    Answer a;
    a.status = DW_E_EXCEPTION;
    a.code = code;
    a.description = std::move(description);
    return a;
  }
};

// Exception codes whose results the agent knows.
inline constexpr int16_t kCancelled = -2;
inline constexpr int16_t kStopWork = -3;
inline constexpr int16_t kWarningOnly = -5;
inline constexpr int16_t kFailed = -1;

// The agent's callback object (its three interfaces), one counted reference while held.
class AgentClient {
 public:
  AgentClient() = default;
  ~AgentClient() { Reset(); }
  AgentClient(const AgentClient&) = delete;
  AgentClient& operator=(const AgentClient&) = delete;

  // Takes a reference to the IAgentVariables interface (null: none) and asks it for the others.
  void Take(void* variables);
  void Reset();
  bool Present() const { return m_variables != nullptr; }

  // 0 set, 1 not set (also without a client).
  int32_t SetVariable(const std::string& name, const std::string& value);
  // True with the value when the variable is defined.
  bool GetVariable(const std::string& name, std::string* value);
  // The method result code of the line; 1 without a client.
  int32_t ExecuteLine(const std::string& line);
  int32_t AddUndoScript(const std::string& text);
  void WriteLog(int32_t kind, const std::string& text, bool suppressInUndo);

 private:
  DwAgentInterface* m_variables = nullptr;
  DwAgentInterface* m_commands = nullptr;
};

// One editor object. The kit answers LocalName and Client itself and gives every call to these.
class Editor {
 public:
  virtual ~Editor() = default;

  // The methods a line may name (matched without case), beside the fixed members.
  virtual std::vector<std::string> Methods() const = 0;

  virtual Answer VerifyVersion(const std::string& version);  // "1.00.00" only
  // argument: method + ",-" + data (SplitArgument).
  virtual Answer GetCommandType(const std::string& argument) { (void)argument; return Answer::Number(3); }
  virtual Answer GetTargetFiles(const std::string& argument) { (void)argument; return Answer::Text(""); }
  virtual Answer GetBackupFiles(const std::string& argument) { (void)argument; return Answer::Text(""); }
  virtual Answer GetUndoScript(const std::string& argument) { (void)argument; return Answer::Text(""); }
  // method: as the editor's list writes it.
  virtual Answer Invoke(const std::string& method, const std::string& data) = 0;
  // Called once the object of the editor exists (for example to enter it as the running one).
  virtual void OnCreated(DwObject* self, const std::string& clsid) { (void)self; (void)clsid; }

  const std::string& LocalName() const { return m_localName; }
  AgentClient& Client() { return m_client; }
  void SetLocalName(std::string name) { m_localName = std::move(name); }

  // The module's host table, for the running-object table.
  const DwHostTable* Host() const { return m_host; }
  void SetHost(const DwHostTable* host) { m_host = host; }

 private:
  std::string m_localName;
  AgentClient m_client;
  const DwHostTable* m_host = nullptr;
};

// Each module defines it: a new editor of the class, or null for a class it does not serve.
Editor* CreateEditor(const std::string& clsid);

// "Method,-data" into its halves (no "-": all of it is the method).
void SplitArgument(const std::string& argument, std::string* method, std::string* data);

// The comma-separated arguments of method data, blanks around each dropped; at most fields of
// them, the last one taking the rest of the data (commas and all).
std::vector<std::string> SplitData(const std::string& data, size_t fields);

// A method line of this editor as the agent builds one: "OLE_OA1, editor, method, 1.00.00, , n, -data".
std::string MethodLineOf(const std::string& editor, const std::string& method, const std::string& data);

}  // namespace editorkit
