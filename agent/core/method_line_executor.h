// MethodLineExecutor: runs one method line and gives a method result code. The full executor
// (conditionals, built-in editors, plug-in editors) is later work; ManagerMethodExecutor runs the
// lines the work files carry today: methods of the manager's batch object. docs/work-queue.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/link/manager_method.h"

namespace agent {

// Method result codes.
enum MethodResult : int {
  MethodOk = 0,
  MethodFailed = 1,
  MethodStop = 3,
  MethodWarning = 9,
  MethodCancelled = 10,
  MethodHandled = 13,
};

class MethodLineExecutor {
 public:
  virtual ~MethodLineExecutor() = default;
  // text: the line without its seal ("OLE_OA1, editor, method, version, , length, -data").
  virtual int Execute(const std::string& text) = 0;
};

// The fields of a method line: type, editor, method, version, length text, and the data after
// the first "-".
struct MethodLine {
  std::string type, editor, method, version, length, data;
  static MethodLine Parse(const std::string& text);
};

// Lines whose editor makes the ProgID "Vantorix.NAS_Batch" run as that method at the manager
// over one link kept for the executor's life; other editors are not available yet (3013, failed).
// A manager that cannot be reached, is busy or asks to try later stops the work (MethodStop), so
// the line is run again next time instead of being lost.
class ManagerMethodExecutor : public MethodLineExecutor {
 public:
  ManagerMethodExecutor() = default;
  ~ManagerMethodExecutor() override;
  int Execute(const std::string& text) override;

 private:
  ManagerEndpoint m_link;
};

// Makes the executor RunPendingMethods uses; a seam so the full executor can take over.
using MethodExecutorFactory = std::unique_ptr<MethodLineExecutor> (*)();
void SetMethodExecutorFactory(MethodExecutorFactory factory);  // null: ManagerMethodExecutor
std::unique_ptr<MethodLineExecutor> MakeMethodExecutor();

}  // namespace agent
