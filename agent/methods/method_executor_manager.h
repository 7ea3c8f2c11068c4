// ManagerBatchMethods: the built-in methods of the manager's batch object ("Vantorix.NAS_Batch"):
// each runs as that method at the manager over one link kept for the object's life.
#pragma once

#include "agent/link/manager_method.h"
#include "agent/methods/method_executor_builtins.h"

namespace agent {

class ManagerBatchMethods {
 public:
  ManagerBatchMethods() = default;
  ~ManagerBatchMethods();
  ManagerBatchMethods(const ManagerBatchMethods&) = delete;
  ManagerBatchMethods& operator=(const ManagerBatchMethods&) = delete;

  // Enters every method of the batch object's editor; this object must outlive the table's use.
  void RegisterIn(BuiltinMethods& table);
  // Drops the link without hanging up a dial-up line.
  void CloseLink();

  // A manager that cannot be reached, is busy or asks to try later stops the work (MethodStop),
  // so that the line runs again next time; another refusal fails the line with the reply.
  int Run(MethodExecutor& executor, const MethodLine& line, std::string* message);

 private:
  ManagerEndpoint m_link;
};

}  // namespace agent
