// ReadHostFile and RegistryString.
#include "tests/support/host_files.h"

#include <fstream>
#include <sstream>

namespace testsupport {

// Reads a host file or a registry string in one call and turns failure into plain text, so a test
// can compare the result directly without handling error codes.
std::string ReadHostFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string RegistryString(win::HKEY root, const std::string& path, const std::string& name) {
  win::RegKey key;
  std::string value;
  if (win::RegOpenKeyEx(root, path, 0, win::KEY_READ, key.put()) != win::ERROR_SUCCESS) return "<no key>";
  return win::RegQueryString(key.get(), name, &value) == win::ERROR_SUCCESS ? value : "<no value>";
}

}  // namespace testsupport
