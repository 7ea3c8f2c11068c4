// The agent's method executor and the factory RunPendingMethods uses.
#include "agent/core/method_line_executor.h"

#include <atomic>

#include "agent/core/restart_hooks_system.h"
#include "agent/core/transport_events.h"
#include "agent/methods/variable_table.h"
#include "agent/script/profile_operations.h"
#include "agent/setup/security_settings.h"
#include "agent/state/agent_settings.h"

namespace agent {

namespace {

std::atomic<MethodExecutorFactory> g_factory{nullptr};

// The evaluator's answers are the executor's, number for number.
static_assert(int{ConditionRun} == int{LineRun} && int{ConditionConsumed} == int{LineConsumed} &&
              int{ConditionError} == int{LineError} && int{ConditionToUserContext} == int{LineToUserContext});

// 128, 130 and 133 go where the listener's announcements go: the undo recorder.
NotificationSink UndoRecorderSink() {
  return NotificationSink([](int32_t code, const std::string& text) {
    return static_cast<int32_t>(OnTransportEvent(static_cast<std::uint32_t>(code), const_cast<char*>(text.c_str())));
  });
}

}  // namespace

RunConditions::RunConditions(VariableSource& variables, std::string scriptFile)
    : m_evaluator(variables), m_scriptFile(std::move(scriptFile)) {}

int RunConditions::EvaluateLine(std::string* line) { return m_evaluator.EvaluateLine(line); }

void RunConditions::StoreStack() {
  if (m_scriptFile.empty()) return;
  FileOpContext ctx;
  WriteProfileValue(ctx, m_scriptFile, "Control", "Stack", m_evaluator.SaveStack());
}

AgentMethodExecutor::AgentMethodExecutor(EditorHost* editors, std::string scriptFile)
    : m_locked(SecuritySnapshot().lockedEntries),
      m_conditions(TheVariableTable(), std::move(scriptFile)),
      m_executor([&] {
        m_manager.RegisterIn(m_builtins);
        RegisterSystemEditorMethods(m_builtins, TheSystemActions(), [this] { m_manager.CloseLink(); });
        MethodExecutorSetup setup;
        setup.localName = Settings().networkName;
        setup.client = &TheVariableTable();
        setup.lockedDirectories = &m_locked;
        setup.preventExecution = SecuritySnapshot().preventExecution;
        setup.conditions = &m_conditions;
        setup.builtins = &m_builtins;
        setup.editors = editors;
        setup.closeManagerLink = [this] { m_manager.CloseLink(); };
        return setup;
      }()) {}

int AgentMethodExecutor::Execute(const std::string& text) { return m_executor.Execute(text, UndoRecorderSink()); }

void AgentMethodExecutor::SetRestartHooks(std::function<void()> prepare, std::function<void()> resume) {
  m_executor.prepare = std::move(prepare);
  m_executor.resume = std::move(resume);
}

void SetMethodExecutorFactory(MethodExecutorFactory factory) { g_factory = factory; }

std::unique_ptr<MethodLineExecutor> MakeMethodExecutor() {
  if (MethodExecutorFactory factory = g_factory.load()) return factory();
  return std::make_unique<AgentMethodExecutor>();
}

}  // namespace agent
