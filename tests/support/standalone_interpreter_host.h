// An interpreter host for a run with no manager, no user context and nothing to restart: the
// doubles of the line interpreter's tests and benchmarks derive from it and give only the calls
// they watch (at least ExecuteMethod).
#pragma once

#include <functional>
#include <string>

#include "agent/script/line_interpreter.h"

namespace testsupport {

class StandaloneInterpreterHost : public agent::InterpreterHost {
 public:
  bool StopRequested() override { return false; }
  bool PurgePending() override { return false; }
  void Purge() override {}
  bool RereadSettings() override { return true; }
  void RereadAgentSettings() override {}
  int ExecutePlain(const std::string& text) override { return ExecuteMethod(text); }
  // No manager to copy from or delete at: every file line fails.
  int CopyPath(const std::string&, const std::string&) override { return 1; }
  int DeletePath(const std::string&) override { return 1; }
  int AdvanceToNextDistribution(int* lineCount) override {
    *lineCount = 0;
    return 0;
  }
  bool MasterAtManager() override { return false; }
  std::string ManagerServer() override { return managerServer; }
  void SendRunFiles() override {}
  void WorkOffQueues() override {}
  void HandUserLines() override {}
  void WithUserScript(const std::function<void()>& work) override { work(); }
  bool RestartNeeded() override { return false; }
  void ClearRestartRequest() override {}
  void ReapplySecurity() override {}
  void TrimUndoFile() override {}
  int CreateAgentLine(const std::string&, const std::string&) override { return agent::RunNext; }

  std::string managerServer;  // the server the status reports name
};

}  // namespace testsupport
