// BuiltinMethods: the methods the agent carries out itself, found by editor and method name
// (without case). The FileService and SystemEditor methods register here; so does the manager's
// batch object. docs/method-executor.md.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent/methods/method_executor_line.h"

namespace agent {

class MethodExecutor;

// One built-in method. *message starts empty and *commandType at kStartCommandType; the answer is
// a MethodResult (NotBuiltIn hands the line on to the editors; MethodFailed and MethodWarning are
// reported with *message by the executor; WarningReported and FailureReported were reported by
// the method) or any other code, which Execute passes on unchanged.
using BuiltinMethod =
    std::function<int(MethodExecutor& executor, const MethodLine& line, std::string* message, uint32_t* commandType)>;

class BuiltinMethods {
 public:
  // method empty: every method of the editor that has no entry of its own.
  void Register(const std::string& editor, const std::string& method, BuiltinMethod run);

  // The entry for editor and method, or null when the agent has none.
  const BuiltinMethod* Find(const std::string& editor, const std::string& method) const;

 private:
  struct Entry {
    std::string editor, method;
    BuiltinMethod run;
  };
  std::vector<Entry> m_entries;
};

}  // namespace agent
