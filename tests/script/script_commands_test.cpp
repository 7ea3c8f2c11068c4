// Loading the live command lines and marking them done in place.
#include <gtest/gtest.h>

#include "agent/script/file_rewrite.h"
#include "agent/script/script_file.h"
#include "platform/faults.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "tests/script/script_test_support.h"

namespace {

using agent::CommandBuffer;
using agent::FileOpContext;
using scripttest::Lines;

const std::string kScript = "C:\\AGENT\\WSAGENT.INI";

class ScriptCommandsTest : public scripttest::ScriptTest {};

TEST_F(ScriptCommandsTest, LiveLinesSkipCommentsEmptyLinesAndOtherSections) {
  WriteText(kScript, "[Control]\r\nPassword=\r\n [commands] \r\n;done\r\n\r\n  ;kept\r\nLINE1\r\n"
                     "LINE2\x1aJUNK\r\n\x1a tail\r\nLAST\n[Variables]\r\nX=1\r\n");
  FileOpContext ctx;
  CommandBuffer buffer;
  buffer.markHint = 77;
  ASSERT_TRUE(agent::ReadCommands(ctx, kScript, &buffer));
  EXPECT_EQ(buffer.lines, (std::vector<std::string>{"  ;kept", "LINE1", "LINE2", "LAST"}));
  EXPECT_FALSE(buffer.more);
  EXPECT_EQ(buffer.markHint, 0);
  EXPECT_EQ(ctx.ErrorCode(), 0);
}

TEST_F(ScriptCommandsTest, ALoadStartsAtTheMarkHintWhenItIsALineStartAndFromTheHeaderOtherwise) {
  const std::string text = Lines({"[Control]", "Password=", "[Commands]", "AAA", "BBB", "CCC"});
  WriteText(kScript, text);
  FileOpContext ctx;
  int64_t hint = 0;
  ASSERT_TRUE(agent::MarkLineDone(ctx, kScript, "AAA", &hint));
  ASSERT_EQ(hint, 5);
  // The marked line made live again behind the loader's back: a hinted load does not look there.
  WriteText(kScript, text);
  struct Row {
    int n;
    int64_t hint;
    std::vector<std::string> lines;
    int64_t hintAfter;
  };
  const Row rows[] = {
      {1, 5, {"BBB", "CCC"}, 5},
      {2, 0, {"AAA", "BBB", "CCC"}, 0},
      {3, 6, {"AAA", "BBB", "CCC"}, 0},      // inside a line
      {4, 5000, {"AAA", "BBB", "CCC"}, 0},   // beyond the file
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    CommandBuffer buffer;
    buffer.markHint = row.hint;
    ASSERT_TRUE(agent::ReadCommands(ctx, kScript, &buffer));
    EXPECT_EQ(buffer.lines, row.lines);
    EXPECT_EQ(buffer.markHint, row.hintAfter);
  }
  // Without a header the hint changes nothing: the load fails as it always did.
  WriteText(kScript, Lines({"[Control]", "AAA"}));
  CommandBuffer buffer;
  buffer.markHint = 5;
  EXPECT_FALSE(agent::ReadCommands(ctx, kScript, &buffer));
  EXPECT_EQ(ctx.ErrorCode(), -141);
}

TEST_F(ScriptCommandsTest, ASectionLargerThanTheBufferLoadsInTurns) {
  std::vector<std::string> lines = {"[Commands]"};
  for (char c = 'a'; c < 'g'; ++c) lines.push_back(std::string(1000, c));
  WriteText(kScript, Lines(lines));
  FileOpContext ctx;
  CommandBuffer buffer;
  std::vector<std::string> seen;
  for (int load = 0; load < 3; ++load) {
    ASSERT_TRUE(agent::ReadCommands(ctx, kScript, &buffer));
    if (buffer.lines.empty()) break;
    EXPECT_EQ(buffer.more, load == 0);
    for (const std::string& line : buffer.lines) {
      seen.push_back(line);
      ASSERT_TRUE(agent::MarkLineDone(ctx, kScript, line, &buffer.markHint));
    }
  }
  // 4 lines of 1001 bytes fill 4004 of 4096; the fifth waits for the second load.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[4], std::string(1000, 'e'));
  ASSERT_TRUE(agent::ReadCommands(ctx, kScript, &buffer));
  EXPECT_TRUE(buffer.lines.empty());
}

TEST_F(ScriptCommandsTest, AnOverlongLineIsHandedOverCutAndThenItsRest) {
  WriteText(kScript, Lines({"[Commands]", std::string(5000, 'x'), "NEXT"}));
  FileOpContext ctx;
  CommandBuffer buffer;
  ASSERT_TRUE(agent::ReadCommands(ctx, kScript, &buffer));
  ASSERT_EQ(buffer.lines.size(), 1u);
  EXPECT_EQ(buffer.lines[0].size(), 4094u);
  EXPECT_TRUE(buffer.more);
  ASSERT_TRUE(agent::MarkLineDone(ctx, kScript, buffer.lines[0], &buffer.markHint));
  ASSERT_TRUE(agent::ReadCommands(ctx, kScript, &buffer));
  // The bytes past 4095 read as a line of their own, as a 4096-byte buffer reads them.
  EXPECT_EQ(buffer.lines, (std::vector<std::string>{std::string(905, 'x'), "NEXT"}));
}

TEST_F(ScriptCommandsTest, FilesThatCannotBeRead) {
  WriteText("C:\\AGENT\\NOCMDS.INI", "[Control]\r\nA=1\r\n");
  WriteText("C:\\AGENT\\EMPTY.INI", "");
  WriteText("C:\\AGENT\\DIR.INI\\inner", "x");
  struct Row {
    int n;
    std::string path;
    int32_t code;
    std::string message;
  } rows[] = {
      {1, "C:\\AGENT\\MISSING.INI", -101, "Unable to find source file C:\\AGENT\\MISSING.INI (The file could not be located.)"},
      {2, "C:\\AGENT\\NOCMDS.INI", -141, "Section Commands not found in .INI file"},
      {3, "C:\\AGENT\\EMPTY.INI", -141, "Section Commands not found in .INI file"},
      {4, "C:\\AGENT\\DIR.INI", -101, "Unable to find source file C:\\AGENT\\DIR.INI (The file could not be accessed.)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    FileOpContext ctx;
    CommandBuffer buffer;
    buffer.lines = {"stale"};
    EXPECT_FALSE(agent::ReadCommands(ctx, row.path, &buffer));
    EXPECT_TRUE(buffer.lines.empty());
    EXPECT_EQ(ctx.ErrorCode(), row.code);
    EXPECT_EQ(ctx.ErrorMessage(), row.message);
    int64_t hint = 0;
    EXPECT_FALSE(agent::MarkLineDone(ctx, row.path, "LINE", &hint));
  }
  EXPECT_EQ(ReadText("C:\\AGENT\\NOCMDS.INI"), "[Control]\r\nA=1\r\n");
}

TEST_F(ScriptCommandsTest, MarkingWritesASemicolonAndKeepsTheLength) {
  std::string before = Lines({"X=2, 1, A", "[Commands]", ";2, 1, A", "2, 1, A", "B", "2, 1, A", "[Next]", "2, 1, A"});
  WriteText(kScript, before);
  FileOpContext ctx;
  int64_t hint = 0;
  ASSERT_TRUE(agent::MarkLineDone(ctx, kScript, "2, 1, A", &hint));
  std::string after = ReadText(kScript);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(scripttest::TextsOf(after),
            (std::vector<std::string>{"X=2, 1, A", "[Commands]", ";2, 1, A", ";, 1, A", "B", "2, 1, A", "[Next]", "2, 1, A"}));
  // The hint points after the marked line; the same text further down is next.
  ASSERT_TRUE(agent::MarkLineDone(ctx, kScript, "2, 1, A", &hint));
  EXPECT_EQ(scripttest::TextsOf(ReadText(kScript))[5], ";, 1, A");
  // The line of a later section is never taken for one of [Commands].
  EXPECT_FALSE(agent::MarkLineDone(ctx, kScript, "2, 1, A", &hint));
  EXPECT_EQ(ctx.ErrorCode(), 0);
  EXPECT_EQ(scripttest::TextsOf(ReadText(kScript))[7], "2, 1, A");
  // A line that begins with the text matches; no current line succeeds at once.
  ASSERT_TRUE(agent::MarkLineDone(ctx, kScript, "B", nullptr));
  EXPECT_TRUE(agent::MarkLineDone(ctx, kScript, "", &hint));
  EXPECT_EQ(ReadText(kScript).size(), before.size());
}

TEST_F(ScriptCommandsTest, AHintFromBeforeTheFileWasReplacedStillFindsTheLine) {
  WriteText(kScript, Lines({"[Commands]", "FIRST LONG LINE", "SECOND"}));
  FileOpContext ctx;
  int64_t hint = 0;
  ASSERT_TRUE(agent::MarkLineDone(ctx, kScript, "FIRST LONG LINE", &hint));
  // The manager replaces the script between two lines: the old hint lands inside a line.
  WriteText(kScript, Lines({"[Commands]", "NEW", "LINE ONE", "LINE TWO"}));
  ASSERT_TRUE(agent::MarkLineDone(ctx, kScript, "LINE", &hint));
  EXPECT_EQ(scripttest::TextsOf(ReadText(kScript)), (std::vector<std::string>{"[Commands]", "NEW", ";INE ONE", "LINE TWO"}));
  // And a hint past the end is no reason to fail.
  hint = 1 << 20;
  ASSERT_TRUE(agent::MarkLineDone(ctx, kScript, "NEW", &hint));
}

TEST_F(ScriptCommandsTest, MarkingRefusesAFileHeldWithWritesDenied) {
  std::string before = Lines({"[Commands]", "LINE"});
  WriteText(kScript, before);
  win::FileHandle other = win::CreateFile(kScript, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_TRUE(other);
  FileOpContext ctx;
  CommandBuffer buffer;
  // Reading is still allowed.
  ASSERT_TRUE(agent::ReadCommands(ctx, kScript, &buffer));
  EXPECT_FALSE(agent::MarkLineDone(ctx, kScript, "LINE", &buffer.markHint));
  EXPECT_EQ(ctx.ErrorCode(), -104);
  EXPECT_EQ(ctx.ErrorText(), kScript + " (SHARE.EXE was not loaded, or a shared region was locked.)");
  other.Close();
  EXPECT_EQ(ReadText(kScript), before);
  win::faults::FailNext("WriteFile", "*\\WSAGENT.INI", win::ERROR_DISK_FULL);
  EXPECT_FALSE(agent::MarkLineDone(ctx, kScript, "LINE", &buffer.markHint));
  EXPECT_EQ(ctx.ErrorCode(), -104);
  EXPECT_EQ(ReadText(kScript), before);
  EXPECT_TRUE(agent::MarkLineDone(ctx, kScript, "LINE", &buffer.markHint));
}

}  // namespace
