// The credential scrambler: the agent's unscrambling as described, and the manager's inverse.
#include "agent/link/credential_scrambler.h"

#include <gtest/gtest.h>

namespace {

agent::SiteSettings Keys(std::vector<uint8_t> sequence, uint32_t wrap = 91, uint32_t multiplier = 31,
                         uint32_t addend = 7) {
  agent::SiteSettings s;
  s.scramblerKeys = std::move(sequence);
  s.scramblerWrap = wrap;
  s.scramblerMultiplier = multiplier;
  s.scramblerAddend = addend;
  return s;
}

TEST(CredentialScramblerTest, UnscramblesByTheRunningKey) {
  struct Row {
    int n;
    std::string scrambled, plain;
  } rows[] = {
      // 'A' (65) - 10 = 55 '7'; one character: no swap.
      {1, "A", "7"},
      // Ends swapped first: "BA" -> "AB"; 'A'-10 = '7', key[0] becomes 55*31+7 = 1712 mod 256 = 176;
      // 'B' uses key[1] = 20: 66-20 = 46 '.'; "7." swapped back is ".7".
      {2, "BA", ".7"},
      // 33 - 10 - 32 = -9 wraps to 82: 32 + 82 = 114 'r'. A tab stays and keeps the key.
      {3, "\t!", "\tr"},
      {4, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string text = row.scrambled;
    agent::UnscrambleCredential(text, Keys({10, 20}));
    EXPECT_EQ(text, row.plain);
  }
}

TEST(CredentialScramblerTest, ScrambleIsTheInverseForShippedStyleKeys) {
  auto site = Keys({0x4B, 0x1D, 0x72, 0x33, 0x58, 0x0E, 0x61, 0x27});
  for (std::string plain : {"CORP\\admin", "p", "pa ss\tw\xE9rd z", "zzzzzzzzzzzzzzzzzzzzzzzz", "  "}) {
    SCOPED_TRACE(plain);
    std::string text = plain;
    ASSERT_TRUE(agent::ScrambleCredential(text, site));
    if (plain.size() > 3) {
      EXPECT_NE(text, plain);
    }
    agent::UnscrambleCredential(text, site);
    EXPECT_EQ(text, plain);
  }
}

TEST(CredentialScramblerTest, RefusesWhatCannotComeBack) {
  std::string text = "Zebra";  // 'e' (101) lies beyond a wrap of 60 (32..91)
  EXPECT_FALSE(agent::ScrambleCredential(text, Keys({1}, 60)));
  EXPECT_EQ(text, "Zebra");
  std::string err;
  EXPECT_FALSE(agent::ScramblerKeysUsable(Keys({}), &err));
  EXPECT_NE(err.find("ScramblerKeys"), std::string::npos);
  EXPECT_FALSE(agent::ScramblerKeysUsable(Keys({1}, 92), &err));
  EXPECT_NE(err.find("ScramblerWrap"), std::string::npos);
  EXPECT_FALSE(agent::ScrambleCredential(text, Keys({1}, 0)));
}

}  // namespace
