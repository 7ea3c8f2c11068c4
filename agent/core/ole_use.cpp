// The process-wide plug-in use count. Editors are shared modules loaded on demand here, so the
// first use has nothing further to set up; the count is what the editors' release relies on.
#include "agent/core/ole_use.h"

#include <atomic>

namespace agent {

namespace {
std::atomic<std::int32_t> g_uses{0};
}

void AcquireOle() { ++g_uses; }
void ReleaseOle() {
  if (g_uses.load() > 0) --g_uses;
}
std::int32_t OleUseCount() { return g_uses.load(); }

}  // namespace agent
