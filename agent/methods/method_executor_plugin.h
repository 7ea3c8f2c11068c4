// EditorObject and EditorHost: the protocol the executor speaks with a plug-in editor (an object
// found by its ProgID, editor name + ".NAS_Batch", with named methods). PluginEditorHost is the
// real one, over the modules of platform/plugin.h; UnavailableEditorHost answers every ProgID as
// not registered. docs/method-executor.md, docs/plugin-abi.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/methods/variable_source.h"

namespace agent {

// Statuses of editor calls (negative: failed).
inline constexpr int32_t kEditorClassNotRegistered = static_cast<int32_t>(0x80040154);  // REGDB_E_CLASSNOTREG
inline constexpr int32_t kEditorException = static_cast<int32_t>(0x80020009);           // DISP_E_EXCEPTION
inline constexpr int32_t kEditorMemberNotFound = static_cast<int32_t>(0x80020003);      // DISP_E_MEMBERNOTFOUND

// Exception codes an editor's method may raise to say how its failure counts.
inline constexpr int16_t kEditorUserCancelled = -2;  // the user cancelled
inline constexpr int16_t kEditorStopWork = -3;       // stop working on this distribution now
inline constexpr int16_t kEditorWarningOnly = -5;    // a warning; the method counts as done

// The outcome of one editor call.
struct EditorCall {
  int32_t status = 0;             // not negative: success
  int16_t exceptionCode = 0;      // with kEditorException: the exception's own code
  std::string description;        // with kEditorException: its text, may be empty
  bool Ok() const { return status >= 0; }
};

class EditorObject {
 public:
  virtual ~EditorObject() = default;
  // Set once after creation, except for the manager's batch object.
  virtual void SetLocalName(const std::string& localName) = 0;
  virtual void SetClient(VariableSource* client) = 0;
  virtual EditorCall VerifyVersion(const std::string& version) = 0;
  // argument for these four: method name + ",-" + method data.
  virtual EditorCall GetCommandType(const std::string& argument, uint32_t* flags) = 0;
  virtual EditorCall GetTargetFiles(const std::string& argument, std::string* answer) = 0;
  virtual EditorCall GetBackupFiles(const std::string& argument, std::string* answer) = 0;
  virtual EditorCall GetUndoScript(const std::string& argument, std::string* answer) = 0;
  // The line's method by name, with the method data as its one argument.
  virtual EditorCall Invoke(const std::string& method, const std::string& data) = 0;
};

class EditorHost {
 public:
  virtual ~EditorHost() = default;
  // Prepares the plug-in mechanism once before the first editor; a negative status fails.
  virtual int32_t Initialize() = 0;
  // Attaches to a running instance of the ProgID's editor or creates one; null with *status set
  // when it cannot.
  virtual std::unique_ptr<EditorObject> Create(const std::string& progId, int32_t* status) = 0;
};

// No plug-in mechanism yet: every editor is one that cannot be created.
class UnavailableEditorHost : public EditorHost {
 public:
  int32_t Initialize() override { return 0; }
  std::unique_ptr<EditorObject> Create(const std::string& progId, int32_t* status) override;
};

// Editors found through the registry (ProgID -> CLSID -> InprocServer32) and loaded as modules;
// a running instance of the class is attached to instead of a new one made.
class PluginEditorHost : public EditorHost {
 public:
  // acquire and release: the process's plug-in use count, taken by Initialize and given back
  // when the host goes.
  explicit PluginEditorHost(std::function<void()> acquire = {}, std::function<void()> release = {});
  ~PluginEditorHost() override;
  PluginEditorHost(const PluginEditorHost&) = delete;
  PluginEditorHost& operator=(const PluginEditorHost&) = delete;

  int32_t Initialize() override;
  std::unique_ptr<EditorObject> Create(const std::string& progId, int32_t* status) override;

 private:
  std::function<void()> m_acquire, m_release;
  bool m_initialized = false;
};

}  // namespace agent
