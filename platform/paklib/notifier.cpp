// Calling a notification target: a function for message 0, else a window procedure.
#include "platform/paklib/notifier.h"

#include "platform/paklib/paklib.h"

namespace paklib {

int32_t Notifier::Notify(int32_t code, const std::string& text) const {
  if (!m_enabled || !m_target) return 0;
  if (m_message == 0) {
    auto function = reinterpret_cast<PaklibNotifyFunction>(m_target);
    return function(code, text.c_str());
  }
  auto* window = static_cast<PaklibWindow*>(m_target);
  intptr_t answer = window->proc(window, m_message, static_cast<uintptr_t>(code), reinterpret_cast<intptr_t>(text.c_str()));
  return answer == 0 ? 0 : 1;
}

}  // namespace paklib
