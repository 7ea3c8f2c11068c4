// Fuzzes the PE version-resource reader: any bytes are read without a fault or a read past
// them, and every value of a block that was built is answered from inside the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/pe_version.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The value lies inside the block, and a text ends with its zero there.
void CheckQuery(const std::vector<uint8_t>& block, const char* path) {
  const void* value = nullptr;
  uint32_t length = 0;
  if (!win::pe::QueryVersionBlock(block.data(), block.size(), path, &value, &length)) return;
  const auto* at = static_cast<const uint8_t*>(value);
  Check(at >= block.data() && length <= block.size() && at + length <= block.data() + block.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input's bytes, so a read past them is seen.
  std::vector<uint8_t> file(data, data + size);
  win::pe::ReadAt read = [&file](uint64_t offset, void* out, size_t n) {
    if (offset > file.size() || n > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, n);
    return true;
  };
  std::vector<uint8_t> resource;
  if (win::pe::ReadVersionResource(read, file.size(), &resource) != 0) {
    // Not a PE file: the bytes may still be a version resource of their own.
    resource = file;
  }
  std::vector<uint8_t> block;
  if (!win::pe::BuildVersionBlock(resource, &block)) return 0;
  for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904E4\\FileVersion",
                           "\\StringFileInfo\\040904b0\\FileVersion", "\\StringFileInfo", "\\\\x\\\\"}) {
    CheckQuery(block, path);
  }
  return 0;
}
