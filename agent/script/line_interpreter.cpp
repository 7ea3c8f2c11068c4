// The pass loop over [Commands], the header and undo lines, file lines and method results, and the
// end of a distribution.
#include "agent/script/line_interpreter.h"

#include <cstdlib>

#include "agent/log/agent_log.h"
#include "agent/log/message_catalogue.h"
#include "agent/log/trace_log.h"
#include "agent/methods/method_executor_line.h"
#include "agent/script/branch_tree.h"
#include "agent/script/distribution_state.h"
#include "agent/script/profile_operations.h"
#include "agent/script/schedule_time.h"
#include "agent/script/script_line.h"
#include "agent/script/status_report.h"
#include "agent/script/translate_line.h"
#include "agent/script/undo_lines.h"
#include "agent/state/agent_settings.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/systime.h"

namespace agent {

namespace {

// The restart line runs at most once per agent process: after it the machine goes down.
bool g_restartRequested = false;

bool IsBranchAgent() { return UpperCase(Settings().agentType).find("BRANCH") != std::string::npos; }

bool UndoKept() { return Settings().maxNumberOfUndos > 0 && TheDistribution().noUndo == 0; }

void SetUndoMode(bool on) {
  TheDistribution().undoMode = on;
  Log().undoMode = on ? 1 : 0;
}

std::string NowAsScheduleTime() {
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  return FormatScheduleTime({now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute});
}

// The text after the first ", " (the request without its keyword).
std::string AfterKeyword(const std::string& text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return std::string();
  size_t at = comma + 1;
  while (at < text.size() && text[at] == ' ') ++at;
  return text.substr(at);
}

void DeleteIfPresent(const std::string& path) {
  if (win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES) win::DeleteFile(path);
}

bool AppendUndoHeader(const std::string& sealedLine) {
  const std::string path = Settings().agentDirectory + "WSAGENT.UND";
  win::FileHandle file = win::CreateFile(path, win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_ALWAYS);
  if (!file) {
    WriteLog(LogKind::Error, 3018 /* "Could not open or create undo file %s" */, path, true);
    return false;
  }
  const std::string line = sealedLine + "\n";
  win::AppendFile(file, line.data(), line.size());
  return true;
}

bool IsMethodKeyword(const std::string& keyword) {
  return StartsWithNoCase(keyword, "OLE_OA") || StartsWithNoCase(keyword, "LOG") ||
         StartsWithNoCase(keyword, "CONDITIONAL1");
}

}  // namespace

std::string StampHeaderTime(const std::string& text, const std::string& time) {
  std::string out = text;
  size_t commas = 0;
  for (char c : out) commas += c == ',';
  while (commas < 6) {
    out += ", ";
    ++commas;
  }
  size_t start = 0;
  for (int i = 0; i < 6; ++i) start = out.find(',', start) + 1;
  const size_t end = out.find(',', start);
  out.replace(start, end == std::string::npos ? std::string::npos : end - start, " " + time);
  return out;
}

LineInterpreter::LineInterpreter(InterpreterHost& host, FileOpContext& ctx, std::string script)
    : m_host(host), m_ctx(ctx), m_script(std::move(script)) {}

void LineInterpreter::EmptyBuffer() {
  m_buffer.lines.clear();
  m_current = 0;
  SetCurrentCommand(std::string());
}

bool LineInterpreter::LoadBuffer() {
  // After a reload the interpreter asked for, the section was rewritten (a promotion, inserted
  // undo lines, a cleared queue): the position of the last mark means nothing any more. A buffer
  // that merely ran out keeps it, so that loading and marking cost the same on every line.
  if (m_state == Reload) m_buffer.markHint = 0;
  EmptyBuffer();
  if (!m_host.RereadSettings()) return false;
  if (!ReadCommands(m_ctx, m_script, &m_buffer)) {
    WriteLog(LogKind::Error, 3007 /* "Unable to read from script file %s" */, m_ctx.ErrorMessage(), true);
    return false;
  }
  return true;
}

bool LineInterpreter::MarkCurrent() {
  if (!HasCurrent()) return true;
  if (MarkLineDone(m_ctx, m_script, m_buffer.lines[m_current], &m_buffer.markHint)) return true;
  WriteLog(LogKind::Error, 3006 /* "Unable to delete entry from script file %s" */,
           m_ctx.ErrorCode() != 0 ? m_ctx.ErrorMessage() : m_script, true);
  return false;
}

uint16_t LineInterpreter::RunCommands() {
  EmptyBuffer();
  m_buffer.markHint = 0;
  SetUndoMode(false);
  m_state = RunNext;
  m_dispatched = false;
  for (;;) {
    m_host.PumpMessages();
    if (m_host.StopRequested()) return m_state = Stop;
    if (m_host.PurgePending()) {
      m_host.Purge();
      return m_state = Stop;
    }
    if (m_state == Reload || !HasCurrent()) {
      if (!LoadBuffer()) return m_state = Stop;
    }
    std::string text, keyword;
    bool sealed = false;
    if (HasCurrent()) {
      SetCurrentCommand(m_buffer.lines[m_current]);
      sealed = VerifySeal(m_buffer.lines[m_current], &text);
      keyword = KeywordOf(text);
    }
    if (HasCurrent() && keyword != "COPYMARK") {
      if (!sealed) {
        WriteLog(LogKind::Error, 3028 /* "The script line is invalid." */, nullptr, true);
        if (!MarkCurrent()) return m_state = Stop;
        ++m_current;
        continue;
      }
      if (m_state == Reload) m_state = RunNext;
    } else {
      if (m_state == Reload) return m_state;
      uint16_t restartResult = 0;
      if (RestartFirst(&restartResult)) return m_state = restartResult;
      m_state = EndOfDistribution;
    }
    if (LineTraceOn()) TraceLine("Line-" + text.substr(0, 80) + "\n");
    if (m_state == EndOfDistribution) {
      EndDistribution();
      if (m_state == EndOfDistribution || m_state == Stop) return m_state;
      continue;
    }
    m_dispatched = true;
    Dispatch(keyword, text);
    if (m_state == Reload || m_state == Stop) {
      if (m_state == Stop) return m_state;
      continue;
    }
    if (!MarkCurrent()) return m_state = Stop;
    if (m_host.StopRequested()) return m_state = Stop;
    if (m_host.PurgePending()) {
      m_host.Purge();
      return m_state = Stop;
    }
    if (HasCurrent()) ++m_current;
  }
}

bool LineInterpreter::RestartFirst(uint16_t* result) {
  if (g_restartRequested || !m_host.RestartNeeded()) return false;
  g_restartRequested = true;
  int r = m_host.ExecutePlain(std::string(MessageText(61213)) /* "OLE_OA1, SystemEditor, RestartSystem, 1.00.00, , 3, -Now" */);
  m_host.ClearRestartRequest();
  *result = static_cast<uint16_t>(r == MethodHandled ? MethodOk : r);
  return true;
}

void LineInterpreter::Dispatch(const std::string& keyword, const std::string& text) {
  if (keyword == "UNDO" || keyword == "UNDO_ONLY") return UndoRequest(keyword, text);
  if (keyword == "ADD" || keyword == "CHECKNAME" || keyword == "COMPUTERNAME" || keyword == "OVERWRITE") {
    m_state = static_cast<uint16_t>(m_host.CreateAgentLine(keyword, text));
    return;
  }
  if (keyword == "START_DISTRIBUTION") return Header(text);
  if (keyword == "RESTORE" || keyword == "BACKUP") {
    SetUndoMode(true);
    if (TheUndoLines().RestoreRecord(text) != 0) MethodLineResult(MethodFailed, text);
    return;
  }
  if (keyword == "COPYFILE" || keyword == "DELETE") return FileLine(keyword, text);
  if (m_state != RunNext) return;
  if (keyword == "SECURITY") return m_host.ReapplySecurity();
  if (IsMethodKeyword(keyword)) MethodLineResult(m_host.ExecuteMethod(text), text);
}

void LineInterpreter::Header(const std::string& text) {
  RunningDistribution& d = TheDistribution();
  if (m_state == SkipToNext) {
    m_state = Reload;
    return;
  }
  if (d.undoMode) {
    d.identifier = GetField(text, 2);
    d.name = GetField(text, 6);
    if (d.outcome != OutcomeFailed) d.outcome = OutcomeUndone;
    WriteLog(LogKind::Status, 2022 /* "Completed undo of distribution:%s" */, AfterKeyword(text));
    if (d.outcome != OutcomeFailed) {
      DeleteIfPresent(Settings().agentDirectory + "WSAGENT.UTP");
      QueueStatusReport(m_host.ManagerServer());
      SaveState(m_ctx, m_script);
    }
    return;
  }
  d.noUndo = EqualsNoCase(GetField(text, 8), "NoUndo") ? 1 : 0;
  Settings().noUndo = d.noUndo != 0;
  d.identifier = GetField(text, 2);
  d.name = GetField(text, 6);
  d.outcome = OutcomeSucceeded;
  d.flags = static_cast<uint32_t>(std::strtoul(GetField(text, 10).c_str(), nullptr, 16));
  std::string stamped = StampHeaderTime(text, NowAsScheduleTime());
  WriteLog(LogKind::Status, 2021 /* "%s" */, stamped);
  SaveState(m_ctx, m_script);
  if (UndoKept()) {
    if (!SealLine(stamped) || !AppendUndoHeader(stamped)) {
      m_state = Stop;
      return;
    }
  }
  m_host.TrimUndoFile();
  m_state = RunNext;
}

void LineInterpreter::UndoRequest(const std::string& keyword, const std::string& text) {
  if (TheDistribution().undoMode) return;
  const bool undoOnly = keyword == "UNDO_ONLY";
  const std::string field7 = GetField(text, 7);
  if (field7.empty()) {
    int lineCount = 0;
    if (TheUndoLines().InsertUndoLines(GetField(text, 2), GetField(text, 6), undoOnly, lineCount) == 1) {
      WriteProfileValue(m_ctx, m_script, "Control", "LinesInDistribution", std::to_string(lineCount - 1));
      SetUndoMode(true);
      m_state = Reload;
    } else {
      WriteLog(LogKind::Warning, 3020 /* "There is no undo information in the undo file." */, nullptr, true);
    }
  }
  m_host.WithUserScript([&] {
    FileOpContext ctx;
    QueueUndoRequest(ctx, Settings().agentDirectory + "WSAGENT.USR", AfterKeyword(text), undoOnly, true);
  });
  if (IsBranchAgent())
    BranchUndo(m_ctx, m_script, Settings().agentDirectory, text, field7, undoOnly,
               [this](const std::string& line) { return m_host.ExecutePlain(line); });
}

void LineInterpreter::FileLine(const std::string& keyword, std::string text) {
  if (!TranslateLine(text, nullptr)) {
    WriteLog(LogKind::Error, 3014 /* "Unable to translate script line" */, nullptr, true);
    return FailFileLine();
  }
  const int result = keyword == "COPYFILE" ? m_host.CopyPath(GetField(text, 2), GetField(text, 3))
                                           : m_host.DeletePath(GetField(text, 2));
  if (result != 1) return;
  const std::string why = m_ctx.ErrorMessage();
  WriteLog(LogKind::Error, 2026 /* "%s" */, why.empty() ? keyword + " failed" : why, true);
  FailFileLine();
}

// The files the distribution needed are not in place: the later method lines are passed over and
// its report must not say it succeeded.
void LineInterpreter::FailFileLine() {
  m_state = LineFailed;
  TheDistribution().outcome = OutcomeFailed;
  SaveState(m_ctx, m_script);
}

void LineInterpreter::MethodLineResult(int result, const std::string& text) {
  RunningDistribution& d = TheDistribution();
  switch (result) {
    case MethodFailed:
      FailDistribution();
      return;
    case MethodWarning:
      m_state = RunNext;
      if (d.outcome != OutcomeFailed) d.outcome = OutcomeWarning;
      return;
    case MethodStop:
    case MethodCancelled:
      m_state = static_cast<uint16_t>(result);
      return;
    default:
      m_state = static_cast<uint16_t>(result == MethodHandled ? MethodOk : result);
      if (d.undoMode) return;
      if (d.outcome != OutcomeFailed && d.outcome != OutcomeWarning) d.outcome = OutcomeSucceeded;
      if (result != MethodHandled) {
        const MethodLine line = MethodLine::Parse(text);
        WriteLog(LogKind::Debug, 2025 /* "Method succeeded: %s" */,
                 line.editor + ", " + line.method + ", Data-" + line.data, true);
      }
  }
}

void LineInterpreter::FailDistribution() {
  RunningDistribution& d = TheDistribution();
  const bool wasUndoing = d.undoMode;
  if (!wasUndoing) {
    if (!ClearProfileSection(m_ctx, m_script, "Commands"))
      WriteLog(LogKind::Error, 3006 /* "Unable to delete entry from script file %s" */, m_ctx.ErrorMessage(), true);
    if (UndoKept()) {
      int lineCount = 0;
      if (TheUndoLines().InsertUndoLines(d.identifier, d.name, false, lineCount) == 1) {
        WriteProfileValue(m_ctx, m_script, "Control", "LinesInDistribution", std::to_string(lineCount - 1));
        SetUndoMode(true);
      } else {
        WriteLog(LogKind::Error, 3021 /* "Part of distribution %s cannot be reversed." */, d.identifier, true);
      }
    }
  } else {
    WriteLog(LogKind::Error, 3021 /* "Part of distribution %s cannot be reversed." */, d.identifier, true);
  }
  d.outcome = OutcomeFailed;
  m_state = RunNext;
  DeleteIfPresent(Settings().agentDirectory + "WSAGENT.UTP");
  // The failure is in the script before it is queued, and the cleared name after: a run cut off
  // in between finds the report queued already and does not queue it twice.
  SaveState(m_ctx, m_script);
  QueueStatusReport(m_host.ManagerServer());
  SaveState(m_ctx, m_script);
  if (!wasUndoing) {
    // The section was cleared (and the undo lines put in): the last mark's position is void.
    m_buffer.markHint = 0;
    EmptyBuffer();
  }
}

void LineInterpreter::EndDistribution() {
  RunningDistribution& d = TheDistribution();
  SetUndoMode(false);
  Settings().noUndo = false;
  if (d.outcome != OutcomeFailed && d.outcome != OutcomeUndone) m_host.HandUserLines();
  // Queued before State goes, so that a run cut off in between reports from the State it finds
  // (the queue then holds the line already) instead of never. A failed method has queued its
  // report already (the name is cleared then); a failed file line has not.
  if (d.outcome != OutcomeUndone) QueueStatusReport(m_host.ManagerServer());
  d.name.clear();
  ClearState(m_ctx, m_script);
  int lineCount = 0;
  const int due = m_host.AdvanceToNextDistribution(&lineCount);
  if (due > 0) {
    WriteProfileValue(m_ctx, m_script, "Control", "LinesInDistribution", std::to_string(lineCount));
    m_state = Reload;
  } else {
    m_host.RereadAgentSettings();
  }
  if (m_host.MasterAtManager() && m_dispatched && !DirectoryOf(m_script).empty()) m_host.SendRunFiles();
  m_host.WorkOffQueues();
}

}  // namespace agent
