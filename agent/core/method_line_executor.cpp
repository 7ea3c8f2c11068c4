// The agent's method executor and the factory RunPendingMethods uses.
#include "agent/core/method_line_executor.h"

#include <atomic>

#include "agent/core/ole_use.h"
#include "agent/core/restart_hooks_system.h"
#include "agent/core/transport_events.h"
#include "agent/link/manager_link.h"
#include "agent/methods/variable_table.h"
#include "agent/script/profile_operations.h"
#include "agent/setup/security_settings.h"
#include "agent/state/agent_settings.h"

namespace agent {

namespace {

// Puts together the executor that runs method lines: condition evaluator, locked directories,
// built-in methods, plug-in editors and client are wired into m_executor once, by Setup. Execute
// then passes each line to it with the undo recorder as sink. When an editor asks the client to
// run a line, the client's hook builds a temporary child that borrows the parent's built-ins,
// client and manager link and lives for that one line. MakeMethodExecutor hands out this executor
// unless a factory is set.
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
  // A child has no script file, so its block stack cannot overwrite the one stored for the run.
  if (m_scriptFile.empty()) return;
  FileOpContext ctx;
  WriteProfileValue(ctx, m_scriptFile, "Control", "Stack", m_evaluator.SaveStack());
}

// m_executor must stay the last member: Setup reads m_client, m_builtins and m_plugins and takes
// the addresses of others, so they have to be initialised before it.
AgentMethodExecutor::AgentMethodExecutor(EditorHost* editors, std::string scriptFile)
    : m_locked(SecuritySnapshot().lockedEntries),
      m_conditions(TheVariableTable(), std::move(scriptFile)),
      m_link(&m_manager),
      m_builtins(&m_ownBuiltins),
      m_plugins(AcquireOle, ReleaseOle),
      m_givenEditors(editors),
      m_client(MakeClient()),
      m_withSink(true),
      m_executor(Setup(editors)) {
  // Setup has already passed on the address of this table; the methods are filled in afterwards.
  m_manager.RegisterIn(m_ownBuiltins);
  RegisterSystemEditorMethods(m_ownBuiltins, TheSystemActions(), [this] { m_link->CloseLink(); });
}

// The child points into its parent, which must outlive it. AddRef runs before the pointer is
// handed over, giving the child a reference of its own.
AgentMethodExecutor::AgentMethodExecutor(AgentMethodExecutor& parent)
    : m_locked(parent.m_locked),
      m_conditions(TheVariableTable(), ""),
      m_link(parent.m_link),
      m_builtins(parent.m_builtins),
      m_plugins(AcquireOle, ReleaseOle),
      m_givenEditors(parent.m_givenEditors),
      m_client((parent.m_client->AddRef(), parent.m_client.get())),
      m_withSink(false),
      m_executor(Setup(parent.m_givenEditors)) {}

// An editor may keep the client beyond this executor: its hooks must not reach it then.
AgentMethodExecutor::~AgentMethodExecutor() {
  // False marks a child: detaching the client or dropping the link here would cut off the parent
  // in the middle of its line.
  if (!m_withSink) return;
  m_client->Detach();
  DropManagerLink(TheManagerLink(), false);
}

AgentClient* AgentMethodExecutor::MakeClient() {
  AgentClientHooks hooks;
  hooks.executeLine = [this](const std::string& line) {
    AgentMethodExecutor temporary(*this);
    return temporary.Execute(line);
  };
  hooks.addUndoScript = [](const std::string& text) { return UndoRecorderSink().Notify(NotifyUndoScript, text); };
  return AgentClient::Create(TheVariableTable(), Settings().networkName, std::move(hooks));
}

MethodExecutorSetup AgentMethodExecutor::Setup(EditorHost* editors) {
  MethodExecutorSetup setup;
  setup.localName = Settings().networkName;
  setup.client = m_client.get();
  setup.lockedDirectories = &m_locked;
  setup.preventExecution = SecuritySnapshot().preventExecution;
  setup.conditions = &m_conditions;
  setup.builtins = m_builtins;
  // Without given editors each executor, a child too, uses its own m_plugins.
  setup.editors = editors ? editors : &m_plugins;
  // Goes through m_link, so a child closes the parent's link, not that of its own idle m_manager.
  setup.closeManagerLink = [this] { m_link->CloseLink(); };
  return setup;
}

int AgentMethodExecutor::Execute(const std::string& text) {
  return m_executor.Execute(text, m_withSink ? UndoRecorderSink() : NotificationSink());
}

void AgentMethodExecutor::SetRestartHooks(std::function<void()> prepare, std::function<void()> resume) {
  m_executor.prepare = std::move(prepare);
  m_executor.resume = std::move(resume);
}

void SetMethodExecutorFactory(MethodExecutorFactory factory) { g_factory = factory; }

std::unique_ptr<MethodLineExecutor> MakeMethodExecutor() {
  // Loaded once, so the pointer tested is the pointer called even if the factory changes
  // meanwhile.
  if (MethodExecutorFactory factory = g_factory.load()) return factory();
  return std::make_unique<AgentMethodExecutor>();
}

}  // namespace agent
