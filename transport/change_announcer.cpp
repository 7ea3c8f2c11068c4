// The process's announcement callback.
#include "transport/change_announcer.h"

#include <mutex>

namespace transport::detail {

namespace {

struct Announcer {
  std::mutex lock;
  const CRemote* owner = nullptr;
  EventCallback callback = nullptr;
};

Announcer& Get() {
  static Announcer a;
  return a;
}

}  // namespace

void SetAnnouncer(const CRemote* owner, EventCallback callback) {
  if (!callback) return;
  std::lock_guard<std::mutex> l(Get().lock);
  Get().owner = owner;
  Get().callback = callback;
}

void DropAnnouncer(const CRemote* owner) {
  std::lock_guard<std::mutex> l(Get().lock);
  if (Get().owner != owner) return;
  Get().owner = nullptr;
  Get().callback = nullptr;
}

bool HaveAnnouncer() {
  std::lock_guard<std::mutex> l(Get().lock);
  return Get().callback != nullptr;
}

int Announce(std::uint32_t event, const std::string& text) {
  EventCallback callback;
  {
    std::lock_guard<std::mutex> l(Get().lock);
    callback = Get().callback;
  }
  // Called without the lock: the callback may take long (the undo file) or start listeners.
  return callback ? callback(event, const_cast<char*>(text.c_str())) : 0;
}

}  // namespace transport::detail
