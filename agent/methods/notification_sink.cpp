// Delivering a notification to a function, a window or a callback.
#include "agent/methods/notification_sink.h"

namespace agent {

namespace {
// The message number a callback sink answers to as a window (the first application message).
constexpr uint32_t kCallbackMessage = 0x8000;
}  // namespace

struct NotificationSink::Bridge {
  NotifyWindow window{};
  Callback callback;

  static intptr_t Proc(NotifyWindow* window, uint32_t, uintptr_t code, intptr_t text) {
    auto* bridge = static_cast<Bridge*>(window->context);
    return bridge->callback(static_cast<int32_t>(code), reinterpret_cast<const char*>(text));
  }
};

NotificationSink::NotificationSink(Callback callback) {
  if (!callback) return;
  m_bridge = std::make_shared<Bridge>();
  m_bridge->callback = std::move(callback);
  m_bridge->window.proc = &Bridge::Proc;
  m_bridge->window.context = m_bridge.get();
  m_target = &m_bridge->window;
  m_message = kCallbackMessage;
}

int32_t NotificationSink::Notify(int32_t code, const std::string& text) const {
  return PaklibCallTarget(m_target, m_message, code, text.c_str());
}

}  // namespace agent
