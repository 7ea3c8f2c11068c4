// The manager's batch object as built-in methods.
#include "agent/methods/method_executor_manager.h"

#include "agent/methods/method_executor.h"

namespace agent {

// Runs each method of the batch object at the manager over one link that stays open between lines,
// and turns the manager's status into a result code. A manager that cannot serve now stops the
// work and loses the link, while a plain refusal fails the line and keeps it.
ManagerBatchMethods::~ManagerBatchMethods() { CloseLink(); }

void ManagerBatchMethods::CloseLink() { DropManagerEndpoint(m_link, false); }

void ManagerBatchMethods::RegisterIn(BuiltinMethods& table) {
  const std::string object = kManagerBatchObject;
  const std::string editor = object.substr(0, object.find('.'));
  table.Register(editor, "", [this](MethodExecutor& executor, const MethodLine& line, std::string* message, uint32_t*) {
    return Run(executor, line, message);
  });
}

int ManagerBatchMethods::Run(MethodExecutor& executor, const MethodLine& line, std::string* message) {
  const std::uint16_t status = RunManagerMethod(m_link, kManagerBatchObject, line.method, line.data);
  if (status == transport::StatusOk) return MethodOk;
  *message = m_link.remote ? m_link.remote->m_reply : "";
  if (status == transport::StatusUnreachable || status == transport::StatusBusy || status == transport::StatusTryLater ||
      !m_link.remote || m_link.remote->m_partnerName[0] == '\0') {
    // Reported here because the executor reports *message itself for MethodFailed and
    // MethodWarning, not for MethodStop.
    executor.ReportResult(*message, ReportError);
    CloseLink();
    return MethodStop;
  }
  // Clears the refusal from the link, which the next line uses again.
  m_link.remote->m_status = transport::StatusOk;
  return MethodFailed;
}

}  // namespace agent
