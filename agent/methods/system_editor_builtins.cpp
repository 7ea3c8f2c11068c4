// The SystemEditor and PackageEditor built-in methods.
#include "agent/methods/system_editor_builtins.h"

#include <memory>

#include "agent/log/message_catalogue.h"
#include "agent/methods/file_service.h"
#include "agent/methods/variable_table.h"
#include "platform/path.h"

namespace agent {

namespace {

// Answers script lines for two editor objects by doing the work in the agent, passing the line to
// the user's side or refusing it. SystemEditor entries first close the manager link; entries built
// by WithData then expand the line's variables, and only a line that still carries RunInAgent
// reaches its own function. The outcome travels back as the method code, with *message for an
// error text and *commandType for a line that runs elsewhere. The registered lambdas share one
// Context, and a restart also holds a process-wide flag while it is being asked for and awaited.
constexpr char kSystemEditor[] = "SystemEditor";
constexpr char kPackageEditor[] = "PackageEditor";
constexpr char kSeparator = '\\';

// Held by shared_ptr in the registered lambdas, so it lives as long as they do. It refers to
// actions without owning it, and closeManagerLink may be empty, so callers test it first.
struct Context {
  SystemActions& actions;
  std::function<void()> closeManagerLink;
};

// The common first step: the method data with its variables expanded. False when the method is
// already answered (*result): 1 for a failed expansion, 0 when the line belongs to the user.
bool ExpandData(MethodExecutor& executor, const MethodLine& line, std::string* data, std::string* message,
                uint32_t* commandType, int* result) {
  *data = line.data;
  uint32_t flags = kStartCommandType;
  if (!executor.ExpandVariables(data, message, kSeparator, &flags)) {
    *result = MethodFailed;
    return false;
  }
  // Expansion may clear RunInAgent in flags. The line is then answered with MethodOk, and
  // *commandType carries the remaining flags to tell where it belongs.
  if (!(flags & RunInAgent)) {
    *commandType = flags;
    *result = MethodOk;
    return false;
  }
  return true;
}

int RestartSystem(Context& c, MethodExecutor& executor, const std::string& data, std::string* message) {
  std::atomic<uint32_t>& waiting = RestartWaitFlag();
  // Raised before the question is put, so the flag also covers the time the user takes to answer;
  // every return below lowers it again.
  waiting = 1;
  const int asked = c.actions.PromptUser(data, kSeparator, executor.LocalName(), message);
  if (asked != 0) {
    waiting = 0;
    return asked;
  }
  if (!c.actions.AllowRestart(message)) {
    waiting = 0;
    return MethodFailed;
  }
  // The editor is closed and the executor prepared only after both the user and the restart limit
  // have agreed, so a refusal above needs no resume.
  executor.DestroyEditor();
  executor.PrepareForRestart();
  const uint32_t requested = c.actions.TickCount();
  if (c.actions.RequestRestart()) {
    // Ends when the flag is cleared elsewhere, after 300000 ms, or on shutdown. The unsigned
    // difference survives a tick counter wrap: from 0xFFFFFF00 to 0x00000100 is 0x200, or 512 ms.
    while (waiting.load() != 0 && c.actions.TickCount() - requested < kRestartWaitMs) {
      // The system's shutdown stops the agent: nothing is resumed on the way out.
      if (c.actions.ShuttingDown()) {
        waiting = 0;
        return MethodStop;
      }
      c.actions.WaitTurn();
    }
  }
  // Reached when no restart was started or the wait ran out; the preparation is undone, but the
  // script still stops.
  waiting = 0;
  executor.ResumeAfterRestart();
  return MethodStop;
}

int UpdateFileInUse(Context& c, MethodExecutor& executor, const std::string& data, std::string* message) {
  executor.DestroyEditor();
  // Fields are split before the text functions are expanded, so an expanded value cannot shift
  // them. The source keeps its own kind of path separator, while the destination uses a backslash.
  const std::string rawSource = MethodLineField(data, 1);
  std::string source, destination;
  if (!ExpandTextFunctions(rawSource, &source, PathSeparatorOf(rawSource), message, executor.LocalName()) ||
      !ExpandTextFunctions(MethodLineField(data, 2), &destination, '\\', message, executor.LocalName()))
    return MethodFailed;
  FileOpContext ctx;
  const int result = c.actions.CopyPath(ctx, source, destination, 0x20, executor.LocalName(),
                                        executor.LockedDirectoryList(), executor.Sink());
  // Only a failure has its text in ctx; other results, such as 3, pass through without a message.
  if (result == MethodFailed) *message = ctx.ErrorMessage();
  return result;
}

// The prevent-execution setting lets only the agent's own programs run.
bool MayExecute(const MethodExecutor& executor, const std::string& rawData) {
  return !executor.PreventExecution() || rawData.find("DESKWARD.EXE") != std::string::npos ||
         rawData.find("SEEDKIT") != std::string::npos;
}

int LogText(MethodExecutor& executor, const std::string& data, int level, int answer, std::string* message) {
  std::string text;
  if (!ExpandTextFunctions(data, &text, kSeparator, message, executor.LocalName())) return MethodFailed;
  // The text is passed as the argument of a bare "%s" message, not as the format itself.
  executor.Report(level, 3026 /* "%s" */, text, false);
  return answer;
}

// A method that expands its data first; run gets the expanded data.
using DataMethod = std::function<int(MethodExecutor&, const std::string& data, std::string* message)>;

BuiltinMethod WithData(std::shared_ptr<Context> c, bool systemEditor, DataMethod run) {
  return [c, systemEditor, run](MethodExecutor& executor, const MethodLine& line, std::string* message,
                                uint32_t* commandType) {
    // Done before expansion, so the link is closed even when the line then fails or goes to the
    // user. PackageEditor lines leave it open.
    if (systemEditor && c->closeManagerLink) c->closeManagerLink();
    std::string data;
    int result = MethodOk;
    if (!ExpandData(executor, line, &data, message, commandType, &result)) return result;
    return run(executor, data, message);
  };
}

}  // namespace

// The local static gives all callers the same flag, initialised on first use.
std::atomic<uint32_t>& RestartWaitFlag() {
  static std::atomic<uint32_t> flag{0};
  return flag;
}

void RegisterSystemEditorMethods(BuiltinMethods& table, SystemActions& actions, std::function<void()> closeManagerLink) {
  auto c = std::make_shared<Context>(Context{actions, std::move(closeManagerLink)});
  table.Register(kSystemEditor, "RestartSystem", WithData(c, true, [c](MethodExecutor& e, const std::string& d,
                                                                        std::string* m) {
                   return RestartSystem(*c, e, d, m);
                 }));
  table.Register(kSystemEditor, "UpdateFileInUse", WithData(c, true, [c](MethodExecutor& e, const std::string& d,
                                                                          std::string* m) {
                   return UpdateFileInUse(*c, e, d, m);
                 }));
  table.Register(kSystemEditor, "WinExec",
                 [c](MethodExecutor& executor, const MethodLine& line, std::string* message, uint32_t* commandType) {
                   if (c->closeManagerLink) c->closeManagerLink();
                   if (!MayExecute(executor, line.data)) {
                     executor.Report(ReportError, 57348 /* "Security violation" */, "", true);
                     // The error has already been reported here, so the answer is FailureReported
                     // and *message stays unset.
                     return static_cast<int>(FailureReported);
                   }
                   std::string data;
                   int result = MethodOk;
                   // Expansion serves to catch a bad variable; the expanded text itself is
                   // dropped. WithData does not fit because *commandType must be set after a
                   // successful expansion.
                   if (!ExpandData(executor, line, &data, message, commandType, &result)) return result;
                   // The program always starts in the user's context.
                   *commandType = 2;
                   return static_cast<int>(MethodOk);
                 });
  // The data is not expanded here. Type 2 has the RunInAgent bit (0x1) clear, so the line goes to
  // the user's side.
  table.Register(kSystemEditor, "RestartWindows", [c](MethodExecutor&, const MethodLine&, std::string*, uint32_t* commandType) {
    if (c->closeManagerLink) c->closeManagerLink();
    *commandType = 2;
    return static_cast<int>(MethodOk);
  });
  table.Register(kSystemEditor, "ExitWindowsExec", [c](MethodExecutor&, const MethodLine&, std::string* message, uint32_t*) {
    if (c->closeManagerLink) c->closeManagerLink();
    *message = std::string(MessageText(4066));  // "This function is not available in the service."
    return static_cast<int>(MethodFailed);
  });
  // Every other SystemEditor method goes to the editor, after the manager connection is closed.
  table.Register(kSystemEditor, "", [c](MethodExecutor&, const MethodLine&, std::string*, uint32_t*) {
    if (c->closeManagerLink) c->closeManagerLink();
    return static_cast<int>(NotBuiltIn);
  });
  struct LogMethod {
    const char* name;
    int level, answer;
  };
  for (const LogMethod& m : {LogMethod{"LogInformation", ReportInfo, MethodOk},
                             LogMethod{"LogWarning", ReportWarning, WarningReported},
                             LogMethod{"LogError", ReportError, FailureReported}}) {
    // Copied out because m refers to an element of a temporary list, which is gone by the time the
    // registered lambda runs.
    const int level = m.level, answer = m.answer;
    table.Register(kPackageEditor, m.name, WithData(c, false, [level, answer](MethodExecutor& e, const std::string& d,
                                                                               std::string* msg) {
                     return LogText(e, d, level, answer, msg);
                   }));
  }
}

}  // namespace agent
