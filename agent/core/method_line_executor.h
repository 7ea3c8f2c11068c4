// MethodLineExecutor: runs one method line and gives a method result code. The agent's own is
// AgentMethodExecutor: the method executor with the run's conditional evaluator, the security
// settings' locked directories, the manager's batch object as built-in methods and the undo
// recorder as its notification sink. docs/method-executor.md, docs/work-queue.md.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/methods/agent_client.h"
#include "agent/methods/method_executor.h"
#include "agent/methods/method_executor_line.h"
#include "agent/methods/method_executor_manager.h"
#include "agent/script/conditional_evaluator.h"

namespace agent {

class MethodLineExecutor {
 public:
  virtual ~MethodLineExecutor() = default;
  // text: the line without its seal ("OLE_OA1, editor, method, version, , length, -data").
  virtual int Execute(const std::string& text) = 0;
  // What the caller does around a restart that a line asks for (RestartSystem): before it, and
  // when the system did not go down.
  virtual void SetRestartHooks(std::function<void()> prepare, std::function<void()> resume) {
    (void)prepare;
    (void)resume;
  }
};

// The executor with the caller's restart hooks.
class HookedMethodExecutor : public LoggedMethodExecutor {
 public:
  using LoggedMethodExecutor::LoggedMethodExecutor;
  void PrepareForRestart() override {
    if (prepare) prepare();
  }
  void ResumeAfterRestart() override {
    if (resume) resume();
  }
  std::function<void()> prepare, resume;
};

// The evaluator of the run behind the executor's LineConditions.
class RunConditions : public LineConditions {
 public:
  // scriptFile: where Stack of [Control] goes; empty: nowhere (a file without [Control]).
  RunConditions(VariableSource& variables, std::string scriptFile);
  int EvaluateLine(std::string* line) override;
  std::string Message() const override { return m_evaluator.Message(); }
  void StoreStack() override;
  void SetUserMark() override { m_evaluator.SetUserMark(); }
  // The block stack of an interrupted run (Stack of [Control]); a new distribution's empty one.
  void RestoreStack(const std::string& text) { m_evaluator.RestoreStack(text); }
  void ResetEvaluator() { m_evaluator.ResetEvaluator('\\'); }

 private:
  ConditionalEvaluator m_evaluator;
  std::string m_scriptFile;
};

class AgentMethodExecutor : public MethodLineExecutor {
 public:
  // editors: the plug-in editors; null: the modules registered in the station (PluginEditorHost,
  // holding the process's plug-in use while it is initialised). scriptFile: where Stack goes.
  explicit AgentMethodExecutor(EditorHost* editors = nullptr, std::string scriptFile = "");
  // Releases the manager link the file methods used; an editor that keeps the client reaches
  // nothing through it from then on.
  ~AgentMethodExecutor() override;
  int Execute(const std::string& text) override;
  void SetRestartHooks(std::function<void()> prepare, std::function<void()> resume) override;
  RunConditions& Conditions() { return m_conditions; }

  // The table the built-in editors' methods go into.
  BuiltinMethods& Builtins() { return *m_builtins; }
  // The callback object the editors get.
  AgentClient& Client() { return *m_client.get(); }

 private:
  // The temporary executor of the client's ExecuteLine: the parent's built-ins, editor host and
  // client, a conditional evaluator of its own, no notification sink.
  explicit AgentMethodExecutor(AgentMethodExecutor& parent);
  MethodExecutorSetup Setup(EditorHost* editors);
  AgentClient* MakeClient();

  LockedDirectories m_locked;
  RunConditions m_conditions;
  ManagerBatchMethods m_manager;
  ManagerBatchMethods* m_link;  // whose link the built-ins use: this one's or the parent's
  BuiltinMethods m_ownBuiltins;
  BuiltinMethods* m_builtins;
  PluginEditorHost m_plugins;
  EditorHost* m_givenEditors;
  AgentClientRef m_client;
  bool m_withSink;
  HookedMethodExecutor m_executor;
};

// Makes the executor RunPendingMethods uses; a seam for tests and later executors.
using MethodExecutorFactory = std::unique_ptr<MethodLineExecutor> (*)();
void SetMethodExecutorFactory(MethodExecutorFactory factory);  // null: AgentMethodExecutor
std::unique_ptr<MethodLineExecutor> MakeMethodExecutor();

}  // namespace agent
