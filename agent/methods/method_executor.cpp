// Carrying out one method line.
#include "agent/methods/method_executor.h"

#include <cstdio>

#include "agent/log/agent_log.h"
#include "agent/log/message_catalogue.h"
#include "agent/log/trace_log.h"
#include "agent/methods/local_path.h"
#include "platform/file.h"
#include "platform/path.h"

namespace agent {

namespace {

// Takes one method line from text to result. Execute parses and checks it, lets the conditions
// consume, redirect or change it, then tries the built-in table and last an editor object. A line
// whose command type lacks RunInAgent is appended to a file for the user's context. An editor's
// targets are checked against the locked directories and its undo data is offered to the sink
// before the method is invoked. The parsed line, sink and last error are set anew for each line,
// while the editor object is kept for later lines that name the same editor.
constexpr size_t kMaxReportText = 8192;
constexpr const char* kManagerProgId = "Vantorix.NAS_Batch";

std::string Formatted(unsigned message, const std::string& argument) {
  std::string text = FormatMessageText(MessageText(message), argument);
  if (text.size() > kMaxReportText) text.resize(kMaxReportText);
  return text;
}

// 3013 with the editor name and the status in eight hex digits.
std::string EditorNotCreated(const std::string& editor, int32_t status) {
  std::string text = FormatMessageText(MessageText(3013), editor);
  const size_t at = text.find("%08lx");
  if (at != std::string::npos) {
    char hex[16];
    // The cast through uint32_t keeps a negative status at eight digits where long has 64 bits, as
    // in 80040154.
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(static_cast<uint32_t>(status)));
    text.replace(at, 5, hex);
  }
  return text;
}

// An editor's failure: its exception's description when it gave one, else the fallback text.
std::string DescriptionOr(const EditorCall& call, const std::string& fallback) {
  return call.status == kEditorException && !call.description.empty() ? call.description : fallback;
}

}  // namespace

// The format is cut just after its first "%s", so each half takes one argument and a "%s" inside
// the first argument cannot take the second. "%s of %s" becomes "%s" and " of %s". A format
// without "%s" comes back as it is, without either argument.
std::string FormatMessageText2(unsigned message, const std::string& first, const std::string& second) {
  const std::string_view format = MessageText(message);
  const size_t at = format.find("%s");
  if (at == std::string_view::npos) return std::string(format);
  return FormatMessageText(format.substr(0, at + 2), first) + FormatMessageText(format.substr(at + 2), second);
}

// Entries end at a comma, semicolon or line break, and blanks around them are dropped. With
// "C:\SYS" locked, "C:\A.TXT; C:\SYS\B.DLL" is refused at its second entry.
bool TargetsLocked(const std::string& targets, const LockedDirectories& locked) {
  size_t start = 0;
  while (start <= targets.size()) {
    size_t end = targets.find_first_of(",;\r\n", start);
    if (end == std::string::npos) end = targets.size();
    size_t first = targets.find_first_not_of(" \t", start);
    // For a blank entry, first is npos or lies at or past end, and the entry is skipped.
    std::string target = first < end ? targets.substr(first, end - first) : std::string();
    while (!target.empty() && (target.back() == ' ' || target.back() == '\t')) target.pop_back();
    if (!target.empty()) {
      for (const std::string& dir : locked) {
        if (localpath::StartsWithDirectory(target, dir)) return true;
      }
    }
    // After the last entry start becomes size + 1, which ends the loop.
    start = end + 1;
  }
  return false;
}

bool HandToUserContext(const std::string& line) {
  // Trailing line breaks are replaced by one CR LF, so the appended text ends in a single line
  // break.
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  text += "\r\n";
  win::FileHandle file =
      win::CreateFile(AgentDirectory() + "WSAGENT.UTP", win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_ALWAYS);
  // The move to the end must precede the write: OPEN_ALWAYS keeps the existing content, and
  // writing from the start would overwrite lines already waiting.
  return file && win::SetFilePointer(file, 0, win::FILE_END) && win::WriteFile(file, text.data(), text.size());
}

MethodExecutor::MethodExecutor(MethodExecutorSetup setup) : m_setup(std::move(setup)) {}

MethodExecutor::~MethodExecutor() {
  m_editor.reset();
  if (m_setup.closeManagerLink) m_setup.closeManagerLink();
}

// The base class only remembers the text; LoggedMethodExecutor also writes it to the log.
void MethodExecutor::Report(int, unsigned message, const std::string& argument, bool) {
  m_lastMessage = Formatted(message, argument);
}

void MethodExecutor::ReportText(int, unsigned, const std::string& text, bool) {
  m_lastMessage = text.substr(0, kMaxReportText);
}

uint16_t MethodExecutor::RunProgram(const std::string&, int) { return 1; }

void MethodExecutor::ReportResult(const std::string& message, int level) {
  const std::string text = m_line.editor + ", " + m_line.method + ", Data-" + m_line.data;
  // The detail is reported after the command text, so it is what the last message holds after a
  // warning or error. On success it is not used.
  const std::string detail = message.empty() ? LoadMessage(265) /* "Object provided no additional ..." */ : message;
  if (level == ReportWarning) {
    Report(ReportWarning, 2023 /* "Method returned a warning: %s" */, text, true);
    Report(ReportWarning, 2026 /* "%s" */, detail, true);
  } else if (level == ReportError) {
    Report(ReportError, 2024 /* "Method Failed: %s" */, text, true);
    Report(ReportError, 2026 /* "%s" */, detail, true);
  } else {
    Report(ReportDetail, 2025 /* "Method succeeded: %s" */, text, true);
  }
}

int MethodExecutor::Execute(const std::string& line, const NotificationSink& sink) {
  m_sink = sink;
  m_lastError = 0;
  m_line = MethodLine::Parse(line);
  if (!m_line.LengthMatches()) {
    Report(ReportError, 3016 /* "The length specified does not match ..." */, "", true);
    return MethodFailed;
  }
  // This check runs before the conditions, so a wrong version fails even a line that a condition
  // would have consumed. The editor name is matched without case, the version exactly.
  if (win::EqualNoCase(m_line.editor, "FileService") && m_line.version != "1.00.00") {
    ReportText(ReportError, 57347, FormatMessageText2(57347, m_line.version, m_line.editor), true);
    return MethodFailed;
  }
  // The conditions work on a copy. Built-ins and editors run on m_line, parsed from the original
  // line; the copy matters only as the text handed to the user's context.
  std::string text = line;
  if (m_setup.conditions) {
    switch (m_setup.conditions->EvaluateLine(&text)) {
      case ConditionConsumed:
        if (m_line.type == "CONDITIONAL1") m_setup.conditions->StoreStack();
        return MethodHandled;
      case ConditionError:
        Report(ReportError, 2026 /* "%s" */, m_setup.conditions->Message(), true);
        return MethodFailed;
      case ConditionToUserContext:
        return HandToUser(text, kStartCommandType);
      default:
        break;
    }
  }
  TraceLine("CoreMethod\n");
  const int builtin = RunBuiltin(text);
  return builtin == NotBuiltIn ? RunInEditor(text) : builtin;
}

int MethodExecutor::HandToUser(const std::string& text, uint32_t commandType) {
  if ((commandType & MarkUserBlock) && m_setup.conditions) m_setup.conditions->SetUserMark();
  // MethodHandled says only that the line was written to the file; the outcome of the method
  // itself is not known here.
  if (HandToUserContext(text)) return MethodHandled;
  Report(ReportError, 1004 /* "Unable to create destination file %s" */, AgentDirectory() + "WSAGENT.UTP", true);
  return MethodFailed;
}

int MethodExecutor::RunBuiltin(const std::string& text) {
  const BuiltinMethod* method = m_setup.builtins ? m_setup.builtins->Find(m_line.editor, m_line.method) : nullptr;
  if (!method) return NotBuiltIn;
  std::string message;
  uint32_t commandType = kStartCommandType;
  const int result = (*method)(*this, m_line, &message, &commandType);
  switch (result) {
    case NotBuiltIn: return NotBuiltIn;
    case MethodWarning: ReportResult(message, ReportWarning); return MethodWarning;
    case MethodFailed: ReportResult(message, ReportError); return MethodFailed;
    // The method has already reported this outcome itself, so it is mapped to the plain result
    // without a second report.
    case WarningReported: return MethodWarning;
    case FailureReported: return MethodFailed;
    // A built-in passes its line to the user's context by returning MethodOk with RunInAgent
    // absent from commandType.
    case MethodOk: return (commandType & RunInAgent) ? MethodOk : HandToUser(text, commandType);
    default: return result;
  }
}

bool MethodExecutor::MakeEditor() {
  // Without a host, m_noEditors takes its place, so the code below needs no null test.
  EditorHost& host = m_setup.editors ? *m_setup.editors : m_noEditors;
  int32_t status = 0;
  if (!m_editorsReady) {
    TraceLine("Create OLE\n");
    status = host.Initialize();
    if (status < 0) {
      m_lastError = status;
      ReportText(ReportError, 3013, EditorNotCreated(m_line.editor, status), true);
      return false;
    }
    // Set only after success, so a failed start is tried again on the next line that needs an
    // editor.
    m_editorsReady = true;
  }
  const std::string progId = m_line.editor + ".NAS_Batch";
  // A failed Create leaves m_editor empty, so the same name is tried again and not taken as ready.
  if (m_editor && progId == m_progId) return true;
  m_progId = progId;
  TraceLine("Create Object " + progId + "\n");
  // The old editor is released before the new one is requested, so this executor does not hold two
  // at once.
  m_editor.reset();
  m_editor = host.Create(progId, &status);
  if (!m_editor) {
    m_lastError = status;
    ReportText(ReportError, 3013, EditorNotCreated(m_line.editor, status), true);
    return false;
  }
  if (!win::EqualNoCase(progId, kManagerProgId)) {
    m_editor->SetLocalName(m_setup.localName);
    m_editor->SetClient(m_setup.client);
  }
  return true;
}

int MethodExecutor::RunInEditor(const std::string& text) {
  if (m_setup.closeManagerLink) m_setup.closeManagerLink();
  if (!MakeEditor()) return MethodFailed;
  // Checked for each line, because a kept editor can meet a line with another version.
  const EditorCall verified = m_editor->VerifyVersion(m_line.version);
  if (!verified.Ok()) {
    ReportText(ReportError, 2026,
               DescriptionOr(verified, "Unsupported version number " + m_line.version + " for the " + m_line.editor +
                                           " Editor."),
               true);
    return MethodFailed;
  }
  // The queries below take method and data as one text: method "Set" with data "a,b" gives
  // "Set,-a,b".
  const std::string argument = m_line.method + ",-" + m_line.data;
  uint32_t commandType = kStartCommandType;
  // A failed call may have changed the variable, so the default is put back.
  if (!m_editor->GetCommandType(argument, &commandType).Ok()) commandType = kStartCommandType;
  // Lines handed over here leave before the locked-directory check and the undo announcements.
  if (!(commandType & RunInAgent)) return HandToUser(text, commandType);
  if (m_setup.lockedDirectories) {
    std::string targets;
    const EditorCall listed = m_editor->GetTargetFiles(argument, &targets);
    // Without the list the targets cannot be compared with the locked directories, so the line
    // fails instead of running unchecked.
    if (!listed.Ok()) {
      m_lastError = listed.status;
      ReportText(ReportError, 2026,
                 DescriptionOr(listed, "Could not obtain a list of files the " + m_line.editor +
                                           " Editor was going to modify"),
                 true);
      return MethodFailed;
    }
    if (TargetsLocked(targets, *m_setup.lockedDirectories)) {
      Report(ReportError, 57348 /* "Security violation" */, "", true);
      return MethodFailed;
    }
  }
  // Without a sink, the editor is not asked for undo data at all.
  if (m_sink && !AnnounceUndo(argument)) return MethodFailed;
  return InvokeEditorMethod();
}

// A refused backup or undo script stops the change: what could not be recorded cannot be undone.
bool MethodExecutor::AnnounceUndo(const std::string& argument) {
  std::string answer;
  // Only a nonzero answer from the sink stops the line; an editor that fails the query or returns
  // nothing is let through.
  if (m_editor->GetBackupFiles(argument, &answer).Ok() && !answer.empty() &&
      m_sink.Notify(NotifyBackupFiles, answer) != 0) {
    ReportResult(Formatted(4008 /* "File Error:Could not create undo for %s" */, answer), ReportError);
    return false;
  }
  // Emptied so that a script query that writes nothing cannot send the backup list as an undo
  // script.
  answer.clear();
  if (m_editor->GetUndoScript(argument, &answer).Ok() && !answer.empty() &&
      m_sink.Notify(NotifyUndoScript, answer) != 0) {
    ReportResult(Formatted(4008, m_line.editor + ", " + m_line.method), ReportError);
    return false;
  }
  return true;
}

int MethodExecutor::InvokeEditorMethod() {
  TraceLine("Execute Method:" + m_line.method + "\n");
  const EditorCall call = m_editor->Invoke(m_line.method, m_line.data);
  if (call.Ok()) return MethodOk;
  m_lastError = call.status;
  if (call.status == kEditorException) {
    const std::string message =
        call.description.empty() ? FormatMessageText2(57349, m_line.method, m_line.editor) : call.description;
    // Cancel and stop are logged as warnings but keep their own results, so the caller can tell
    // them apart. A warning-only exception still counts as MethodOk.
    switch (call.exceptionCode) {
      case kEditorUserCancelled: ReportResult(message, ReportWarning); return MethodCancelled;
      case kEditorStopWork: ReportResult(message, ReportWarning); return MethodStop;
      case kEditorWarningOnly: ReportResult(message, ReportWarning); return MethodOk;
      default: ReportResult(message, ReportError); return MethodFailed;
    }
  }
  if (call.status == kEditorMemberNotFound) {
    ReportResult(FormatMessageText2(57350, m_line.method, m_line.editor), ReportError);
    return MethodFailed;
  }
  // The empty text makes ReportResult use its standard detail, message 265.
  ReportResult("", ReportError);
  return MethodFailed;
}

void LoggedMethodExecutor::Report(int level, unsigned message, const std::string& argument, bool withCommand) {
  MethodExecutor::Report(level, message, argument, withCommand);
  WriteLog(level, message, argument.empty() ? nullptr : argument.c_str(), withCommand);
}

void LoggedMethodExecutor::ReportText(int level, unsigned message, const std::string& text, bool withCommand) {
  MethodExecutor::ReportText(level, message, text, withCommand);
  // The log gets the remembered text, already cut to kMaxReportText, so log and last message
  // agree.
  WriteLogText(static_cast<LogKind>(level), message, LastMessage(), withCommand);
}

}  // namespace agent
