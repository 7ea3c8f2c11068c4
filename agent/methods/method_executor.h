// MethodExecutor: carries out one method line: the length and version checks, the conditional
// evaluator's answer, the agent's built-in methods, and otherwise a plug-in editor asked first
// for its target files (locked directories), backups (128) and undo script (130).
// docs/method-executor.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/methods/local_file_ops.h"
#include "agent/methods/method_executor_builtins.h"
#include "agent/methods/method_executor_line.h"
#include "agent/methods/method_executor_plugin.h"
#include "agent/methods/notification_sink.h"
#include "agent/methods/variable_source.h"

namespace agent {

// Answers of LineConditions::EvaluateLine (the conditional evaluator's).
enum ConditionAnswer : int {
  ConditionRun = 0,
  ConditionConsumed = 1,       // a conditional statement, or a line in a branch passed over
  ConditionError = 2,          // Message() holds the text to report
  ConditionToUserContext = 4,  // hand the line to the user context
};

// The conditional evaluator as the executor sees it; it lives above this layer.
class LineConditions {
 public:
  virtual ~LineConditions() = default;
  // May rewrite a line it defers to the user context.
  virtual int EvaluateLine(std::string* line) = 0;
  virtual std::string Message() const = 0;
  // Writes the block stack as Stack in [Control] of the current script file.
  virtual void StoreStack() = 0;
  virtual void SetUserMark() = 0;
};

// Report levels (log kinds).
enum ReportLevel : int { ReportInfo = 0, ReportWarning = 2, ReportError = 3, ReportDetail = 4 };

struct MethodExecutorSetup {
  std::string localName;                           // the agent's network name, given to editors
  VariableSource* client = nullptr;                // the variables ExpandVariables and editors use
  const LockedDirectories* lockedDirectories = nullptr;  // none: no target test
  bool preventExecution = false;
  LineConditions* conditions = nullptr;            // none: every line runs
  const BuiltinMethods* builtins = nullptr;        // none: no built-in methods
  EditorHost* editors = nullptr;                   // none: no editor can be created
  // Closes an open connection to the manager (without hanging up) before an editor runs.
  std::function<void()> closeManagerLink;
};

class MethodExecutor {
 public:
  explicit MethodExecutor(MethodExecutorSetup setup);
  virtual ~MethodExecutor();
  MethodExecutor(const MethodExecutor&) = delete;
  MethodExecutor& operator=(const MethodExecutor&) = delete;

  // Formats the numbered message with argument (cut to 8192 characters) as the last message.
  virtual void Report(int level, unsigned message, const std::string& argument, bool withCommand);
  // A message whose text the caller formatted (the messages with two arguments).
  virtual void ReportText(int level, unsigned message, const std::string& text, bool withCommand);
  virtual void PrepareForRestart() {}
  virtual void ResumeAfterRestart() {}
  virtual uint16_t RunProgram(const std::string& commandLine, int showState);

  // Runs one line; sink receives 128 and 130 (a sink without a target: none are sent).
  int Execute(const std::string& line, const NotificationSink& sink);

  // Replaces the %[NAME] references of *text by their values; *flags becomes the command-type
  // flags the values allow. False with *message set (57353, 57354) when a reference has no "]",
  // a name has no value, or the text would not fit kMaxMethodText characters (that reference
  // then stays as written). A text holding "OLE_OA" gets its length field rewritten.
  bool ExpandVariables(std::string* text, std::string* message, char separator, uint32_t* flags);

  // Reports a method's outcome for the current line: level 2 as 2023 + 2026, level 3 as
  // 2024 + 2026 (message, or 265 when empty), any other as 2025 alone.
  void ReportResult(const std::string& message, int level);

  const MethodLine& Line() const { return m_line; }
  const NotificationSink& Sink() const { return m_sink; }
  const std::string& LastMessage() const { return m_lastMessage; }
  int32_t LastError() const { return m_lastError; }
  const std::string& LocalName() const { return m_setup.localName; }
  const LockedDirectories* LockedDirectoryList() const { return m_setup.lockedDirectories; }
  bool PreventExecution() const { return m_setup.preventExecution; }
  // The current editor is dropped so that no editor library holds files open.
  void DestroyEditor() { m_editor.reset(); }

 private:
  int RunBuiltin(const std::string& text);
  int RunInEditor(const std::string& text);
  bool MakeEditor();
  bool AnnounceUndo(const std::string& argument);
  int InvokeEditorMethod();
  int HandToUser(const std::string& text, uint32_t commandType);

  MethodExecutorSetup m_setup;
  UnavailableEditorHost m_noEditors;
  MethodLine m_line;
  NotificationSink m_sink;
  int32_t m_lastError = 0;
  std::string m_lastMessage;
  std::unique_ptr<EditorObject> m_editor;
  bool m_editorsReady = false;
  std::string m_progId;
  char m_separator = '\\';
};

// Writes every report to the distribution log as well (level = log kind).
class LoggedMethodExecutor : public MethodExecutor {
 public:
  using MethodExecutor::MethodExecutor;
  void Report(int level, unsigned message, const std::string& argument, bool withCommand) override;
  void ReportText(int level, unsigned message, const std::string& text, bool withCommand) override;
};

// True when a target of the list (entries separated by commas, semicolons or line ends, blanks
// around them dropped), with "\" added, begins with a locked directory followed by "\" (no case).
bool TargetsLocked(const std::string& targets, const LockedDirectories& locked);

// Appends the line and a line end to WSAGENT.UTP in the agent's directory, for the user context.
bool HandToUserContext(const std::string& line);

// A message text with two "%s" arguments (a third "%s" stays as written).
std::string FormatMessageText2(unsigned message, const std::string& first, const std::string& second);

}  // namespace agent
