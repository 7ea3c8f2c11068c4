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
