// The restart prompt: the "PromptExit" record byte for byte, the fields of the prompt data, and
// the answers over the NT pipe and the 95 family's window, including an absent or disabled meter.
#include "agent/ui/restart_prompt.h"

#include <gtest/gtest.h>

#include "tests/support/family_test.h"
#include "tests/ui/meter_double.h"

namespace {

using std::string_literals::operator""s;

// Checks the restart prompt from the inside out: first the record builder and the field reader
// alone, then PromptUser end to end against a meter double. The end-to-end tests compare what the
// double received with a record built from the same fields, so they rely on the record tests for
// the layout itself. The station's family decides whether the pipe or the window double is used.
TEST(PromptRecordTest, TheThreeBlanksBecomeZerosByPositionAndTheRestIsZero) {
  // Title and text contain blanks of their own, which must survive; replacing every blank would
  // break them.
  const agent::PromptRecord record = agent::BuildPromptRecord("Restart now", "Save your work, please", 60, "60");
  // 11 + 22 + 2 + 20 gives 55, so the record holds 56 bytes. The expected text takes 49 of them
  // and the last seven must be zero.
  EXPECT_EQ(record.length, 11u + 22u + 2u + 20u);
  ASSERT_EQ(record.bytes.size(), record.length + 1);
  // The literal is split before 60 because \060 would be read as one octal escape; the s suffix
  // keeps the embedded zeros.
  const std::string expected = "PromptExit\0Restart now\0Save your work, please\0" "60\0"s;
  EXPECT_EQ(record.bytes.substr(0, expected.size()), expected);
  EXPECT_EQ(record.bytes.substr(expected.size()), std::string(record.length + 1 - expected.size(), '\0'));
}

TEST(PromptRecordTest, FieldsOfThePromptData) {
  struct Case {
    const char* data;
    const char* keyword;
    const char* title;
    const char* text;
    int wait;
    const char* timeoutText;
  };
  // The keyword Timeout matches in either case, a fourth field with another name is ignored, and a
  // value that is no number gives a wait of 0 while its text is kept.
  const Case cases[] = {
      {"Prompt, Title, Text, Timeout=60", "Prompt", "Title", "Text", 60, "60"},
      {"Prompt, , , TIMEOUT=5", "Prompt", "", "", 5, "5"},
      {"Prompt, A title, A text", "Prompt", "A title", "A text", 0, ""},
      {"Prompt, A, B, Wait=9", "Prompt", "A", "B", 0, ""},
      {"Now", "Now", "", "", 0, ""},
      {"Prompt, A, B, timeout=abc", "Prompt", "A", "B", 0, "abc"},
  };
  for (const Case& c : cases) {
    const agent::PromptFields f = agent::ReadPromptFields(c.data);
    EXPECT_EQ(f.keyword, c.keyword) << c.data;
    EXPECT_EQ(f.title, c.title) << c.data;
    EXPECT_EQ(f.text, c.text) << c.data;
    EXPECT_EQ(f.waitSeconds, c.wait) << c.data;
    EXPECT_EQ(f.timeoutText, c.timeoutText) << c.data;
    // However odd the time-out text, the number fits the record's length.
    const agent::PromptRecord r = agent::BuildPromptRecord(f.title, f.text, f.waitSeconds, f.timeoutText);
    EXPECT_EQ(r.bytes.size(), r.length + 1) << c.data;
  }
}

class PromptNtTest : public testsupport::StationTest {};

TEST_F(PromptNtTest, AnAnswerBeginningWithDPostpones) {
  uitest::PipeMeter meter("delay");
  // Without a pipe the prompt would simply go ahead, so a failed setup is caught here first.
  ASSERT_TRUE(meter.Serving());
  std::string message;
  EXPECT_EQ(agent::PromptUser("Prompt, Restart, Close your files, Timeout=60", '\\', "WS17", &message),
            agent::PromptPostponed);
  ASSERT_EQ(meter.Requests().size(), 1u);
  const agent::PromptRecord sent = agent::BuildPromptRecord("Restart", "Close your files", 60, "60");
  EXPECT_EQ(meter.Requests()[0].bytes, sent.bytes);  // length + 1 bytes: the record and its zeros
}

TEST_F(PromptNtTest, OtherAnswersAndEmptyFieldsGoAheadWithTheDefaults) {
  uitest::PipeMeter meter("go");
  std::string message;
  EXPECT_EQ(agent::PromptUser("Prompt, , , Timeout=60", '\\', "WS17", &message), agent::PromptGoAhead);
  ASSERT_EQ(meter.Requests().size(), 1u);
  const std::string bytes = meter.Requests()[0].bytes;
  // Blank title and text are replaced by the agent's own wording, while the time-out given is
  // kept. Only the beginning is compared; the padding is covered by the record test.
  const std::string expected = "PromptExit\0Vantorix Workstation Agent\0The Vantorix Workstation Agent would like to "
                               "restart your system.  Is this a good time?\0" "60\0"s;
  EXPECT_EQ(bytes.substr(0, expected.size()), expected);
}

TEST_F(PromptNtTest, NowNeverAsksAndNoMeterGoesAhead) {
  {
    // This meter would postpone if asked, so going ahead with no request recorded proves that it
    // was not.
    uitest::PipeMeter meter("delay");
    std::string message;
    EXPECT_EQ(agent::PromptUser("Now", '\\', "WS17", &message), agent::PromptGoAhead);
    EXPECT_TRUE(meter.Requests().empty());
  }
  std::string message;
  // The scope above has ended and taken the pipe with it, so nobody is there to answer.
  EXPECT_EQ(agent::PromptUser("Prompt, T, X, Timeout=60", '\\', "WS17", &message), agent::PromptGoAhead);
}

TEST_F(PromptNtTest, ATitleThatCannotBeExpandedFails) {
  uitest::PipeMeter meter("go");
  std::string message;
  // Expansion fails before the meter is contacted, and the message names the variable. The meter's
  // reply would otherwise have let the restart go ahead.
  EXPECT_EQ(agent::PromptUser("Prompt, DOSENV$(NO_SUCH_VARIABLE), Text", '\\', "WS17", &message), agent::PromptFailed);
  EXPECT_NE(message.find("NO_SUCH_VARIABLE"), std::string::npos) << message;
  EXPECT_TRUE(meter.Requests().empty());
}

class Prompt95Test : public testsupport::StationTest {
 protected:
  // Selects the family under which the prompt goes to the meter's window.
  void Configure(win::StationConfig& cfg) override { cfg.family = win::Family::Win95; }
};

TEST_F(Prompt95Test, TheWindowsAnswerOnePostpones) {
  uitest::WindowMeter meter(1, true);
  std::string message;
  EXPECT_EQ(agent::PromptUser("Prompt, T, X, Timeout=30", '\\', "WS17", &message), agent::PromptPostponed);
  ASSERT_EQ(meter.Requests().size(), 1u);
  const agent::PromptRecord record = agent::BuildPromptRecord("T", "X", 30, "30");
  EXPECT_EQ(meter.Requests()[0].word, agent::kCopyDataPromptExit);
  // The window is sent exactly length bytes, one fewer than the pipe, which also gets the final
  // zero.
  EXPECT_EQ(meter.Requests()[0].bytes, record.bytes.substr(0, record.length));
}

TEST_F(Prompt95Test, OtherAnswersGoAheadAndADisabledWindowIsNotAsked) {
  {
    uitest::WindowMeter meter(0, true);
    std::string message;
    EXPECT_EQ(agent::PromptUser("Prompt, T, X", '\\', "WS17", &message), agent::PromptGoAhead);
    // The prompt data has no time-out, yet the meter is still asked.
    EXPECT_EQ(meter.Requests().size(), 1u);
  }
  // The first window is destroyed by now, so only the disabled one bears the title. It would
  // answer 1 and postpone, so going ahead shows that it was passed over.
  uitest::WindowMeter disabled(1, false);
  std::string message;
  EXPECT_EQ(agent::PromptUser("Prompt, T, X", '\\', "WS17", &message), agent::PromptGoAhead);
  EXPECT_TRUE(disabled.Requests().empty());
}

}  // namespace
