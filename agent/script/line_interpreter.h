// LineInterpreter: works the [Commands] section of the running script line by line, from the
// first live line to COPYMARK, and then the next due distribution, until none is left or it is
// told to stop. Each executed line is marked done in the file before the next one is looked at,
// so a run that is cut off resumes at the first line that was not marked. docs/distributions.md.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "agent/methods/file_op_context.h"
#include "agent/script/script_file.h"

namespace agent {

enum LoopState : uint16_t {
  RunNext = 0,
  LineFailed = 1,         // a COPYFILE or DELETE failed: later method and SECURITY lines are passed over
  Reload = 2,             // reload the buffer before the next line
  Stop = 3,               // leave now; the current line stays live
  EndOfDistribution = 6,  // COPYMARK or the end of the commands
  SkipToNext = 10,        // the user cancelled: method and SECURITY lines passed over to the next header
};

// What the interpreter needs of the layers above it: the runner implements it (agent/core), the
// tests give a double. Every call runs on the work thread.
class InterpreterHost {
 public:
  virtual ~InterpreterHost() = default;
  // Pumps the thread's waiting messages without blocking.
  virtual void PumpMessages() {}
  virtual bool StopRequested() = 0;
  virtual bool PurgePending() = 0;
  // The purge of the script (and its master copy); clears the purge request.
  virtual void Purge() = 0;
  // Network names, then the agent settings; the listener's password becomes the transport
  // password. False (logged) ends the run.
  virtual bool RereadSettings() = 0;
  // The agent settings again at the end of the last distribution (no result: nothing follows).
  virtual void RereadAgentSettings() = 0;
  // A method line (without seal) through the run's executor, under the transport password; a
  // method result code.
  virtual int ExecuteMethod(const std::string& text) = 0;
  // A method line without notification target and without the password switch (branch lines,
  // the restart line).
  virtual int ExecutePlain(const std::string& text) = 0;
  // COPYFILE and DELETE through the path operations under the transport password: 0, 1 or 3.
  virtual int CopyPath(const std::string& source, const std::string& destination) = 0;
  virtual int DeletePath(const std::string& path) = 0;
  // AdvanceToNextDistribution: due distributions (> 0: one was moved into place), 0, or -1.
  virtual int AdvanceToNextDistribution(int* lineCount) = 0;
  // True when the script's master copy lies at the manager (logs go back there).
  virtual bool MasterAtManager() = 0;
  // The manager server of the master copy (status reports); empty without one.
  virtual std::string ManagerServer() = 0;
  // Sends WSAGENT.LOG, WSAGENT.UND and WSAGENT.USR back to the script's directory at the manager.
  virtual void SendRunFiles() = 0;
  // RunPendingMethods on WSAGENT.OEX, then SendQueue on WSAGENT.QUE.
  virtual void WorkOffQueues() = 0;
  // The deferred lines to the user context.
  virtual void HandUserLines() = 0;
  // Runs work while holding the user-script mutex (waited for up to 2000 ms; run anyway after).
  virtual void WithUserScript(const std::function<void()>& work) = 0;
  // A restart is needed: WININIT.INI [Rename] is not empty, or a replacement was scheduled.
  virtual bool RestartNeeded() = 0;
  virtual void ClearRestartRequest() = 0;
  // SECURITY: drop the link, apply the security settings again.
  virtual void ReapplySecurity() = 0;
  // The undo file's upkeep after a header line.
  virtual void TrimUndoFile() = 0;
  // ADD, CHECKNAME, COMPUTERNAME, OVERWRITE: the new loop state.
  virtual int CreateAgentLine(const std::string& keyword, const std::string& text) = 0;
};

class LineInterpreter {
 public:
  LineInterpreter(InterpreterHost& host, FileOpContext& ctx, std::string script);

  // Runs the commands: 3 when stopped or failed hard, 6 when the commands ran out, 2 when a
  // reload found COPYMARK first, or the restart line's result when the run ended for a restart.
  uint16_t RunCommands();

  // A line other than COPYMARK reached the dispatch in this run.
  bool LineDispatched() const { return m_dispatched; }

 private:
  bool LoadBuffer();
  bool MarkCurrent();
  void Dispatch(const std::string& keyword, const std::string& text);
  void Header(const std::string& text);
  void UndoRequest(const std::string& keyword, const std::string& text);
  void FileLine(const std::string& keyword, std::string text);
  void FailFileLine();
  void MethodLineResult(int result, const std::string& text);
  void FailDistribution();
  void EndDistribution();
  bool RestartFirst(uint16_t* result);
  void EmptyBuffer();
  bool HasCurrent() const { return m_current < m_buffer.lines.size(); }

  InterpreterHost& m_host;
  FileOpContext& m_ctx;
  std::string m_script;
  CommandBuffer m_buffer;
  size_t m_current = 0;
  uint16_t m_state = RunNext;
  bool m_dispatched = false;
};

// Field 7 of a header text replaced by time; ", " is appended until the text has six commas.
std::string StampHeaderTime(const std::string& text, const std::string& time);

}  // namespace agent
