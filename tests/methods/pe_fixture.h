// The bytes of a PE fixture of tests/fixtures/pe (see its README).
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

inline std::string PeFixture(const std::string& name) {
  std::ifstream in(std::string(DESKWARD_SOURCE_DIR) + "/tests/fixtures/pe/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testsupport
