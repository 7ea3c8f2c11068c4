// FileOpContext messages and the file-error table.
#include "agent/methods/file_op_context.h"

#include <gtest/gtest.h>

namespace {

TEST(FileOpContextTest, MessageIsNineHundredPlusCodeWithTheText) {
  agent::FileOpContext ctx;
  EXPECT_EQ(ctx.ErrorMessage(), "");
  ctx.SetError(-122, "C:\\A.ZIP", 57370);
  EXPECT_EQ(ctx.ErrorMessage(), "Unable to expand archive file. C:\\A.ZIP (Unable to load library PAKLIB.DLL)");
  ctx.SetError(-141, "plain", std::string());
  EXPECT_EQ(ctx.ErrorMessage(), "Section plain not found in .INI file");
  ctx.SetError(-199, "no such message", std::string());
  EXPECT_EQ(ctx.ErrorMessage(), "no such message");
  EXPECT_TRUE(ctx.SetError(0, "", ""));
}

TEST(FileOpContextTest, FileErrorTableByCause) {
  struct Row {
    int cause;
    unsigned message;
  } rows[] = {{0, 32797}, {1, 32798}, {2, 32799}, {10, 32847}, {11, 32816}, {14, 32819}, {15, 32798}, {-1, 32798}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cause);
    EXPECT_EQ(agent::FileErrorMessage(row.cause), row.message);
  }
}

}  // namespace

namespace {

TEST(FileOpContextTest, CopyTakesTheErrorButNotTheLibrary) {
  agent::FileOpContext ctx;
  int window = 0;
  ctx.SetWindow(&window);
  ctx.SetFileError(-121, "C:\\A", 3);
  agent::FileOpContext copy(ctx);
  EXPECT_EQ(copy.ErrorCode(), -121);
  EXPECT_EQ(copy.ErrorText(), "C:\\A (All or part of the path is invalid.)");
  EXPECT_EQ(copy.Window(), &window);
  agent::FileOpContext assigned;
  assigned = ctx;
  EXPECT_EQ(assigned.ErrorMessage(), "Unable to make directory. C:\\A (All or part of the path is invalid.)");
}

TEST(FileOpContextTest, ErrorTextIsCutToTheBuffer) {
  agent::FileOpContext ctx;
  ctx.SetError(-102, "C:\\LONG\\NAME.TXT", std::string());
  char small[8];
  ctx.CopyErrorText(small, sizeof small);
  EXPECT_STREQ(small, "C:\\LONG");
  char big[64];
  ctx.CopyErrorText(big, sizeof big);
  EXPECT_STREQ(big, "C:\\LONG\\NAME.TXT");
  ctx.Clear();
  EXPECT_EQ(ctx.ErrorCode(), 0);
  EXPECT_EQ(ctx.ErrorMessage(), "");
}

}  // namespace
