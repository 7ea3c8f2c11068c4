// The process-wide record: one instance, and a reset that brings back every default.
#include "agent/state/agent_settings.h"

#include <gtest/gtest.h>

namespace {

// Changes the shared settings through one reference, resets them and compares the fields with
// their defaults, then tries the radix and directory helpers on edge cases. The reset works in
// place, so references taken earlier stay valid.
TEST(AgentSettingsRecord, ResetBringsBackTheDefaults) {
  agent::AgentSettings& s = agent::Settings();
  s.dialupConnection = "OFFICE";
  s.inventoryItems = "";
  s.logLevel = 9;
  s.transportPassword = 77;
  agent::ResetSettings();
  EXPECT_EQ(&s, &agent::Settings());
  EXPECT_EQ(s.dialupConnection, "");
  EXPECT_EQ(s.dialNumber, "*");
  EXPECT_EQ(s.inventoryItems, "*.EXE,*.COM");
  EXPECT_EQ(s.logLevel, 1);
  EXPECT_EQ(s.maxNumberOfUndos, 3);
  EXPECT_EQ(s.maxLogFileSize, 20000);
  EXPECT_EQ(s.inventoryUpdate, 7);
  EXPECT_EQ(s.retryTime, 1440);
  EXPECT_EQ(s.transportPassword, 0u);
}

TEST(AgentSettingsRecord, RadixTextAndDirectories) {
  EXPECT_EQ(agent::FormatInRadix(0, 36), "0");
  EXPECT_EQ(agent::FormatInRadix(35, 36), "z");
  EXPECT_EQ(agent::FormatInRadix(36, 36), "10");
  EXPECT_EQ(agent::FormatInRadix(4294967295u, 16), "ffffffff");
  // One is no usable radix; the result is empty text.
  EXPECT_EQ(agent::FormatInRadix(5, 1), "");
  EXPECT_EQ(agent::DirectoryOf("C:\\AGENT\\WSAGENT.INI"), "C:\\AGENT\\");
  // A bare drive prefix gets a backslash, while a name without drive or directory gives empty
  // text.
  EXPECT_EQ(agent::DirectoryOf("C:WSAGENT.INI"), "C:\\");
  EXPECT_EQ(agent::DirectoryOf("WSAGENT.INI"), "");
}

}  // namespace
