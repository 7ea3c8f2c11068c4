// Calling the notification target an export was given, when its flags ask for it.
#include "platform/paklib/notifier.h"

#include "platform/paklib/paklib.h"

namespace paklib {

int32_t Notifier::Notify(int32_t code, const std::string& text) const {
  return m_enabled ? PaklibCallTarget(m_target, m_message, code, text.c_str()) : 0;
}

}  // namespace paklib
