// Seal settings, the radix text of seeds and the Password list.
#include "agent/script/seal_seed.h"

#include <gtest/gtest.h>

namespace {

// Checks the seal settings, which hold a radix and a default seed, and the functions that turn
// seeds into text and back. Settings and running seed are shared by the whole process, so TearDown
// clears them and each test installs its own before it formats or parses.
class SealSeedTest : public ::testing::Test {
 protected:
  void TearDown() override { agent::ClearSealSettings(); }
};

TEST_F(SealSeedTest, SettingsAreRequiredAndChecked) {
  agent::ClearSealSettings();
  EXPECT_FALSE(agent::SealSettingsInstalled());
  EXPECT_EQ(agent::FormatSeed(5), "");
  uint32_t value;
  EXPECT_FALSE(agent::ParseSeed("5", &value));
  // The radixes 9 and 37 lie just outside the range 10 to 36, and a refused call leaves nothing
  // installed.
  EXPECT_FALSE(agent::SetSealSettings({9, 1}));
  EXPECT_FALSE(agent::SetSealSettings({37, 1}));
  EXPECT_FALSE(agent::SealSettingsInstalled());
  ASSERT_TRUE(agent::SetSealSettings({36, 77}));
  EXPECT_EQ(agent::CurrentSealSeed(), 77u);
  EXPECT_EQ(agent::CurrentSealSettings().radix, 36);
}

TEST_F(SealSeedTest, RadixTextForms) {
  struct Row {
    int n;
    int radix;
    uint32_t value;
    std::string text;
  } rows[] = {
      {1, 36, 0, "0"}, {2, 36, 35, "z"}, {3, 36, 36, "10"}, {4, 36, 0xFFFFFFFFu, "1z141z3"},
      {5, 10, 0xFFFFFFFFu, "4294967295"}, {6, 16, 0xABCDEFu, "abcdef"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    ASSERT_TRUE(agent::SetSealSettings({row.radix, 0}));
    EXPECT_EQ(agent::FormatSeed(row.value), row.text);
    // No row has the value 1, so a parse that writes nothing is noticed.
    uint32_t back = 1;
    EXPECT_TRUE(agent::ParseSeed(row.text, &back));
    EXPECT_EQ(back, row.value);
  }
  ASSERT_TRUE(agent::SetSealSettings({36, 0}));
  uint32_t value;
  EXPECT_TRUE(agent::ParseSeed("Z", &value));
  EXPECT_EQ(value, 35u);
  EXPECT_FALSE(agent::ParseSeed("1z141z4", &value));  // beyond 32 bits
  EXPECT_FALSE(agent::ParseSeed("", &value));
  EXPECT_FALSE(agent::ParseSeed("-1", &value));
}

TEST_F(SealSeedTest, PasswordListsAndTheDefaultSeed) {
  ASSERT_TRUE(agent::SetSealSettings({36, 1234}));
  EXPECT_EQ(agent::SeedsOfPassword(""), std::vector<uint32_t>{1234});
  EXPECT_EQ(agent::SeedsOfPassword("  "), std::vector<uint32_t>{1234});
  EXPECT_EQ(agent::SeedsOfPassword("a,10, z x,??,b"), (std::vector<uint32_t>{10, 36, 35, 11}));
  // 1z is 1 * 36 + 35 = 71.
  EXPECT_EQ(agent::SeedOfPasswordEntry(" 1z rest"), 71u);
  agent::SeedList list;
  // Add drops a seed only when it equals the one just before it, so the last 10 is listed again.
  for (uint32_t seed : {10u, 10u, 11u, 10u}) list.Add(seed);
  EXPECT_EQ(list.Text(), "a,b,a");
}

TEST_F(SealSeedTest, KeeperPutsTheSeedBack) {
  ASSERT_TRUE(agent::SetSealSettings({36, 5}));
  {
    // The keeper's destructor restores seed 5 at the closing brace.
    agent::SealSeedKeeper keep;
    agent::SetSealSeed(99);
  }
  EXPECT_EQ(agent::CurrentSealSeed(), 5u);
}

}  // namespace
