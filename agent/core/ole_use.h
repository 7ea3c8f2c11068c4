// The process's count of plug-in (OLE) users: the first use initialises the editor support, the
// last release ends it. The agent's life holds one use; each method executor that needs an editor
// holds another.
#pragma once

#include <cstdint>

namespace agent {

void AcquireOle();
void ReleaseOle();
std::int32_t OleUseCount();

class OleUse {
 public:
  OleUse() { AcquireOle(); }
  ~OleUse() { ReleaseOle(); }
  OleUse(const OleUse&) = delete;
  OleUse& operator=(const OleUse&) = delete;
};

}  // namespace agent
