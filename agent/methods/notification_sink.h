// NotificationSink: where a change announces its undo information before it is made. A non-zero
// answer refuses the step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/paklib/paklib.h"

namespace agent {

enum NotifyCode : int32_t {
  NotifyBackupFiles = 128,     // text: the files to back up (a final "\" marks a new directory)
  NotifyUndoScript = 130,      // text: method lines that undo the change
  NotifyRestartReplace = 133,  // text: target "=" source, done at the next restart ("NUL=" deletes)
};

// The C forms a target takes, shared with the archive library: a function (message number 0)
// or a window with its window procedure (any other message number).
using NotifyFunction = PaklibNotifyFunction;
using NotifyWindow = PaklibWindow;

class NotificationSink {
 public:
  using Callback = std::function<int32_t(int32_t code, const std::string& text)>;

  // No sink: nothing is announced and every step goes ahead.
  NotificationSink() = default;
  // A target and message number as callers pass them: message 0 means target is a NotifyFunction,
  // else a NotifyWindow that receives the message with the code and the text.
  NotificationSink(void* target, uint32_t message) : m_target(target), m_message(message) {}
  static NotificationSink Function(NotifyFunction function) {
    return NotificationSink(reinterpret_cast<void*>(function), 0);
  }
  static NotificationSink Window(NotifyWindow* window, uint32_t message) { return NotificationSink(window, message); }
  // A C++ callback; it reaches C callers (the archive library) as a window of its own.
  explicit NotificationSink(Callback callback);

  explicit operator bool() const { return m_target != nullptr; }

  // Announces code and text and waits for the answer: 0 goes ahead (also without a sink),
  // anything else refuses the step.
  int32_t Notify(int32_t code, const std::string& text) const;

  // The target and message number that reach this sink, for a C caller.
  void* Target() const { return m_target; }
  uint32_t Message() const { return m_message; }

 private:
  struct Bridge;
  void* m_target = nullptr;
  uint32_t m_message = 0;
  std::shared_ptr<Bridge> m_bridge;  // keeps the callback's window alive across copies
};

}  // namespace agent
