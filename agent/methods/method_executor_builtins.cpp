// The built-in method table.
#include "agent/methods/method_executor_builtins.h"

#include "agent/methods/file_service.h"
#include "platform/path.h"

namespace agent {

// Keeps a table of functions keyed by editor and method name without case: registering a pair
// again replaces its function, and a lookup prefers the exact pair, then the editor's entry with
// an empty method, then the FileService table.
void BuiltinMethods::Register(const std::string& editor, const std::string& method, BuiltinMethod run) {
  for (Entry& e : m_entries) {
    if (win::EqualNoCase(e.editor, editor) && win::EqualNoCase(e.method, method)) {
      e.run = std::move(run);
      return;
    }
  }
  m_entries.push_back({editor, method, std::move(run)});
}

const BuiltinMethod* BuiltinMethods::Find(const std::string& editor, const std::string& method) const {
  const BuiltinMethod* anyMethod = nullptr;
  for (const Entry& e : m_entries) {
    if (!win::EqualNoCase(e.editor, editor)) continue;
    if (win::EqualNoCase(e.method, method)) return &e.run;
    if (e.method.empty()) anyMethod = &e.run;
  }
  if (anyMethod) return anyMethod;
  // Every table has the agent's own FileService methods unless it registers its own.
  const BuiltinMethods& fileService = FileServiceMethods();
  // The FileService table must end the search here: asking itself again for a name it lacks would
  // recurse without end.
  return this == &fileService ? nullptr : fileService.Find(editor, method);
}

}  // namespace agent
