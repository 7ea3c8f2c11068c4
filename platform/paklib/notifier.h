// The notification target an export was given, called before each change.
#pragma once

#include <cstdint>
#include <string>

namespace paklib {

class Notifier {
 public:
  Notifier(void* target, uint32_t message, bool enabled) : m_target(target), m_message(message), m_enabled(enabled) {}
  // 0 when there is no target or it accepts; its non-zero answer refuses the step.
  int32_t Notify(int32_t code, const std::string& text) const;

 private:
  void* m_target;
  uint32_t m_message;
  bool m_enabled;
};

constexpr int32_t kNotifyBackupFiles = 128;

}  // namespace paklib
