// The undo lines of the local file operations.
#include "agent/methods/local_file_ops.h"

namespace agent {

std::string FileServiceLine(const std::string& method, const std::string& data) {
  return "OLE_OA1, FileService, " + method + ", 1.00.00, 0, " + std::to_string(data.size()) + ", -" + data;
}

}  // namespace agent
