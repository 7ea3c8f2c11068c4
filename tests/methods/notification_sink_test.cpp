// NotificationSink: the function, window and callback forms, and what a C caller sees.
#include "agent/methods/notification_sink.h"

#include <gtest/gtest.h>

namespace {

// A plain function pointer cannot carry state, so the text is kept in a global for the test to
// read.
std::string g_lastText;
int32_t RefuseBackups(int32_t code, const char* text) {
  g_lastText = text;
  return code == agent::NotifyBackupFiles ? 1 : 0;
}

TEST(NotificationSinkTest, EachFormAnswersForItsTarget) {
  // A sink without a target tests false and can still be notified; it answers 0, the same as a
  // target that does not object.
  agent::NotificationSink none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Notify(agent::NotifyBackupFiles, "C:\\A"), 0);

  agent::NotificationSink function = agent::NotificationSink::Function(&RefuseBackups);
  // A message number of 0 marks the plain function form; the window and callback forms have
  // another number.
  EXPECT_EQ(function.Message(), 0u);
  EXPECT_NE(function.Notify(agent::NotifyBackupFiles, "C:\\A"), 0);
  EXPECT_EQ(g_lastText, "C:\\A");
  EXPECT_EQ(function.Notify(agent::NotifyUndoScript, "line"), 0);

  struct Seen {
    uint32_t message = 0;
    uintptr_t code = 0;
    std::string text;
  } seen;
  // The lambda captures nothing, so it converts to a function pointer, and its state comes through
  // the window's context.
  agent::NotifyWindow window{[](agent::NotifyWindow* self, uint32_t message, uintptr_t code, intptr_t text) -> intptr_t {
                               auto* s = static_cast<Seen*>(self->context);
                               *s = {message, code, reinterpret_cast<const char*>(text)};
                               // Any value but 0 or 1 would do: Notify must turn it into 1.
                               return 7;
                             },
                             &seen};
  agent::NotificationSink toWindow = agent::NotificationSink::Window(&window, 0x4d2);
  EXPECT_EQ(toWindow.Notify(agent::NotifyRestartReplace, "NUL=C:\\B"), 1);
  EXPECT_EQ(seen.message, 0x4d2u);
  EXPECT_EQ(seen.code, 133u);
  EXPECT_EQ(seen.text, "NUL=C:\\B");
}

TEST(NotificationSinkTest, CallbackReachesACCallerThroughItsTarget) {
  // Declared before the sinks because the callback holds a reference to it.
  std::vector<std::string> texts;
  agent::NotificationSink sink([&texts](int32_t code, const std::string& text) {
    texts.push_back(std::to_string(code) + ":" + text);
    return code == agent::NotifyRestartReplace ? 1 : 0;
  });
  // A copy shares the same callback, and stays valid after the original goes.
  agent::NotificationSink copy = sink;
  sink = agent::NotificationSink();
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.Message(), 0u);
  // A C caller gets just the target and the message number, and through them reaches the callback:
  // code 128 answers 0, code 133 answers 1.
  EXPECT_EQ(PaklibCallTarget(copy.Target(), copy.Message(), 128, "C:\\X"), 0);
  EXPECT_EQ(PaklibCallTarget(copy.Target(), copy.Message(), 133, "NUL=C:\\X"), 1);
  EXPECT_EQ(texts, (std::vector<std::string>{"128:C:\\X", "133:NUL=C:\\X"}));
}

}  // namespace
