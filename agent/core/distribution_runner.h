// AgentDistributionRunner: carries out one request to work off the agent's script file. It
// prepares the run (identity, master copy, a pending reset, the saved state, the executor, the
// impersonation), runs the line interpreter, takes the inventory and tears everything down; it
// also moves the next due distribution into place and keeps the master copy at the manager in
// step (AdvanceToNextDistribution). docs/distributions.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/core/method_line_executor.h"
#include "agent/core/work_seams.h"
#include "agent/methods/file_op_context.h"
#include "agent/script/line_interpreter.h"

namespace agent {

class AgentDistributionRunner : public DistributionRunner, public InterpreterHost {
 public:
  // The work thread's request: the due distributions of the working file.
  void RunDistributions(std::uint32_t request) override;
  // Event 43 while idle, and a purge request seen by the interpreter.
  void Purge() override;

  // One run of a script; nothing happens for an empty path.
  void RunDistribution(const std::string& script);

  // InterpreterHost.
  bool StopRequested() override;
  bool PurgePending() override;
  bool RereadSettings() override;
  void RereadAgentSettings() override;
  int ExecuteMethod(const std::string& text) override;
  int ExecutePlain(const std::string& text) override;
  int CopyPath(const std::string& source, const std::string& destination) override;
  int DeletePath(const std::string& path) override;
  int AdvanceToNextDistribution(int* lineCount) override;
  bool MasterAtManager() override { return m_masterAtManager; }
  std::string ManagerServer() override { return m_managerServer; }
  void SendRunFiles() override;
  void WorkOffQueues() override;
  void HandUserLines() override;
  void WithUserScript(const std::function<void()>& work) override;
  bool RestartNeeded() override;
  void ClearRestartRequest() override;
  void ReapplySecurity() override;
  void TrimUndoFile() override;
  int CreateAgentLine(const std::string& keyword, const std::string& text) override;

  // The first run since the agent started (reset check, software search).
  void SetFirstRun(bool first) { m_firstRun = first; }

 private:
  bool PrepareMasterCopy();
  void ResetCheck();
  bool TakeInventory();
  void WaitAfterEnquiry();
  int ExchangeMaster(int* lineCount);
  std::string ExchangeFile() const;
  bool FetchMaster(const std::string& target);
  bool ReplaceScript(const std::string& from);
  bool ChooseSeed();
  void RefreshIdentityKey(const char* key);
  void RefreshIdentityKeys(bool all);
  bool ClearPendingReset();
  int TransferPath(const std::string& source, const std::string& destination);
  void SendToMasterDirectory(const std::string& fileName);
  std::string MasterDirectory() const;

  FileOpContext* m_ctx = nullptr;
  std::unique_ptr<AgentMethodExecutor> m_executor;
  std::string m_script;
  std::string m_edited;  // the file the advance brings up to date: the script, or the fetched master
  std::string m_masterPath;
  std::string m_managerServer;
  bool m_masterAtManager = false;
  bool m_failed = false;
  bool m_firstRun = true;
  bool m_resetPending = false;
  bool m_cascadeReset = false;
  bool m_dispatched = false;
};

// The runner the start-up installs.
AgentDistributionRunner& TheAgentDistributionRunner();

}  // namespace agent
