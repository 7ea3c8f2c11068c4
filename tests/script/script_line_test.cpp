// Sealed shape, seals, fields and section headers of script lines.
#include "agent/script/script_line.h"

#include <gtest/gtest.h>

#include "agent/script/seal_seed.h"

namespace {

using agent::GetField;
using agent::ScriptLine;
using agent::SealLine;
using agent::VerifySeal;

// Radix 10 keeps the expected seals readable by hand.
class ScriptLineTest : public ::testing::Test {
 protected:
  // The second setting is the seed a test starts with: the tables below expect 1011 for "AB"
  // without setting a seed, which is 1000 + 5 + 6. Setting it anew here undoes a seed changed by
  // an earlier test.
  void SetUp() override { ASSERT_TRUE(agent::SetSealSettings({10, 1000})); }
  // The settings are shared by the whole process, so they are cleared to keep radix 10 out of
  // later tests.
  void TearDown() override { agent::ClearSealSettings(); }
};

TEST_F(ScriptLineTest, SealIsSeedPlusSignedRemainders) {
  struct Row {
    int n;
    uint32_t seed;
    std::string text;
    std::string sealed;
  } rows[] = {
      {1, 1000, "AB", "2, 1011, AB"},              // 65 % 10 + 66 % 10
      {2, 1000, "AB\n", "2, 1011, AB\n"},          // the line feed stays and does not count
      {3, 1000, "\xE9", "2, 997, \xE9"},           // -23 % 10 is -3
      {4, 0xFFFFFFFFu, "5", "2, 2, 5"},            // wraps modulo 2^32
      {5, 0, "\x80\x80", "2, 4294967280, \x80\x80"},  // -128 % 10 twice, below zero
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    agent::SetSealSeed(row.seed);
    std::string line = row.text;
    ASSERT_TRUE(SealLine(line));
    EXPECT_EQ(line, row.sealed);
    std::string text;
    EXPECT_TRUE(VerifySeal(line, &text));
    // VerifySeal gives the text without its line feed, so it is added back before comparing with
    // the row.
    EXPECT_EQ(text + (row.text.back() == '\n' ? "\n" : ""), row.text);
    // SeedOfLine runs the sum backwards: 1011 less the remainders 5 and 6 gives 1000 again. This
    // works without knowing the seed beforehand.
    EXPECT_EQ(agent::SeedOfLine(line), row.seed);
  }
}

TEST_F(ScriptLineTest, UnsignedCharacterSumsDoNotValidate) {
  std::string text;
  // 233 % 10 would be 3; the manager's seal of this text is 997.
  EXPECT_FALSE(VerifySeal("2, 1003, \xE9", &text));
  EXPECT_EQ(text, "\xE9");
  EXPECT_TRUE(VerifySeal("2, 997, \xE9", &text));
}

TEST_F(ScriptLineTest, SealedShapeAndValidity) {
  struct Row {
    int n;
    std::string stored;
    bool shape;
    bool valid;
    std::string text;
  } rows[] = {
      {1, "2, 1011, AB", true, true, "AB"},
      {2, "  2 ,  1011 ,  AB", true, true, "AB"},          // blanks around 2 and the commas
      {3, "2,1011,AB", true, true, "AB"},
      {4, "2, 0000001011, AB", true, true, "AB"},          // ten seal characters
      {5, "2, 00000001011, AB", false, false, ""},         // eleven: not the sealed shape
      {6, "2, 1012, AB", true, false, "AB"},               // shape, wrong seal: text still given
      {7, "3, 1011, AB", false, false, ""},
      {8, "2, 1011,", false, false, ""},                   // no text
      {9, "2, 10 11, AB", false, false, ""},
      {10, "2, 1011, AB, C D\n", true, false, "AB, C D"},  // text runs to the line feed
      {11, ";2, 1011, AB", false, false, ""},              // a done line is a comment
      {12, "2, 10x1, AB", true, false, "AB"},              // not a number in the radix
      {13, "", false, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(ScriptLine::Parse(row.stored).sealedShape, row.shape);
    // The old value shows that the text is always overwritten: a line without the sealed shape
    // must leave it empty, not untouched.
    std::string text = "old";
    // Row 10 fails because the seal covers the whole text, commas included. "AB, C D" adds 5 + 6 +
    // 4 + 2 + 7 + 2 + 8 = 34, so its seal would be 1034 and not 1011.
    EXPECT_EQ(VerifySeal(row.stored, &text), row.valid);
    EXPECT_EQ(text, row.text);
  }
}

TEST_F(ScriptLineTest, SealRefusesWhatDoesNotFitTheBuffer) {
  // Eight bytes are one too few. The letter x is 120 and adds 0 in radix 10, so the seal stays
  // 1000 at any length and "2, 1000, " takes nine bytes in front of the text.
  std::string line(agent::kMaxLineLength - 8, 'x');
  std::string before = line;
  EXPECT_FALSE(SealLine(line));
  EXPECT_EQ(line, before);
  // Twenty bytes leave room for the longest prefix too: ten seal characters and five for the 2,
  // the commas and the blanks.
  line.resize(agent::kMaxLineLength - 20);
  EXPECT_TRUE(SealLine(line));
  EXPECT_LE(line.size(), agent::kMaxLineLength);
}

TEST_F(ScriptLineTest, NothingIsSealedOrValidWithoutSettings) {
  std::string line = "AB";
  // Sealed while the settings still exist, so the line is valid and the refusal below can come
  // from the cleared settings alone.
  ASSERT_TRUE(SealLine(line));
  agent::ClearSealSettings();
  std::string text;
  EXPECT_FALSE(VerifySeal(line, &text));
  std::string other = "AB";
  EXPECT_FALSE(SealLine(other));
  EXPECT_EQ(other, "AB");
}

TEST_F(ScriptLineTest, ShippedRadixSealsEveryByte) {
  ASSERT_TRUE(agent::SetSealSettings(agent::ShippedSealSettings()));
  std::string all;
  // Zero and the line feed are left out; the line feed would end the text early. Bytes from 128 up
  // matter most, as they count as negative.
  for (int c = 1; c < 256; ++c) {
    if (c != '\n') all += static_cast<char>(c);
  }
  for (uint32_t seed : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    agent::SetSealSeed(seed);
    std::string line = "X" + all;
    ASSERT_TRUE(SealLine(line));
    // Ten characters is the longest seal that still parses as the sealed shape, so a longer one
    // could be written but not read back.
    EXPECT_LE(ScriptLine::Parse(line).seal.size(), 10u);
    std::string text;
    EXPECT_TRUE(VerifySeal(line, &text));
    // One step in the seed shifts the expected seal by one, so the line must fail. For 0xFFFFFFFF
    // the step wraps to 0, which is still a different seed.
    agent::SetSealSeed(seed + 1);
    EXPECT_FALSE(VerifySeal(line, &text));
  }
}

TEST(ScriptFieldTest, FieldsSkipLeadingBlanksAndKeepTrailingOnes) {
  struct Row {
    int n;
    std::string text;
    int field;
    std::string expected;
  } rows[] = {
      {1, "COPYFILE,  a b ,c", 2, "a b "},
      {2, "COPYFILE,  a b ,c", 1, "COPYFILE"},
      {3, "COPYFILE,  a b ,c", 3, "c"},
      {4, "COPYFILE,  a b ,c", 5, ""},
      {5, "COPYFILE,  a b ,c", 0, ""},
      {6, "A,B\n,C", 3, ""},  // the line ends at its line feed
      {7, "A,B\n", 2, "B"},
      {8, "A,,C", 2, ""},
      {9, "\tA", 1, "A"},
  };
  // Fields count from 1. Field 0, a field past the last and an empty field between two commas all
  // give an empty string, so a caller cannot tell them apart by the result.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(GetField(row.text, row.field), row.expected);
  }
  // KeywordOf drops the leading blank and raises the case but keeps the blank before the comma, so
  // comparing it with a bare keyword would fail here.
  EXPECT_EQ(agent::KeywordOf(" copyfile , x"), "COPYFILE ");
  EXPECT_EQ(agent::CommandWordOf("copymark, x"), "COPYMARK");
  EXPECT_EQ(agent::CommandWordOf("Undo_Only"), "UNDO_ONLY");
}

TEST(ScriptFieldTest, SectionHeaders) {
  struct Row {
    int n;
    std::string line;
    bool commands;
    bool begins;
  } rows[] = {
      {1, "[Commands]", true, true},
      {2, "  [ commands ]  ", true, true},
      {3, "\t[COMMANDS]\r", true, true},
      {4, "[Commands]x", false, true},
      {5, "[Command]", false, true},
      {6, "Commands", false, false},
      {7, "x[Commands]", false, false},
      {8, "[Commands", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // The two checks differ on purpose. "[Commands" without its bracket is no valid header, yet it
    // begins a section and so ends the one before it; case and blanks inside the brackets do not
    // matter.
    EXPECT_EQ(agent::IsSectionHeader(row.line, "Commands"), row.commands);
    EXPECT_EQ(agent::BeginsSection(row.line), row.begins);
  }
}

}  // namespace
