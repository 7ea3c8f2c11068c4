// The host used until plug-in editors can be loaded.
#include "agent/methods/method_executor_plugin.h"

namespace agent {

std::unique_ptr<EditorObject> UnavailableEditorHost::Create(const std::string&, int32_t* status) {
  *status = kEditorClassNotRegistered;
  return nullptr;
}

}  // namespace agent
