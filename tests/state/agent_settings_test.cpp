// The process-wide record: one instance, and a reset that brings back every default.
#include "agent/state/agent_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(AgentSettingsRecord, ResetBringsBackTheDefaults) {
  agent::AgentSettings& s = agent::Settings();
  s.dialupConnection = "OFFICE";
  s.inventoryItems = "";
  s.logLevel = 9;
  s.transportPassword = 77;
  agent::ResetSettings();
  EXPECT_EQ(&s, &agent::Settings());
  EXPECT_EQ(s.dialupConnection, "VANTORIX");
  EXPECT_EQ(s.dialNumber, "*");
  EXPECT_EQ(s.inventoryItems, "*.EXE,*.COM");
  EXPECT_EQ(s.logLevel, 1);
  EXPECT_EQ(s.maxNumberOfUndos, 3);
  EXPECT_EQ(s.maxLogFileSize, 20000);
  EXPECT_EQ(s.inventoryUpdate, 7);
  EXPECT_EQ(s.retryTime, 1440);
  EXPECT_EQ(s.transportPassword, 0u);
}

}  // namespace
