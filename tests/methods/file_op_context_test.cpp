// FileOpContext messages and the file-error table.
#include "agent/methods/file_op_context.h"

#include <gtest/gtest.h>

#include "agent/log/message_catalogue.h"

namespace {

// Builds messages from a code, a text and a detail, one context going through every form in turn,
// so each SetError must fully replace the one before it.
TEST(FileOpContextTest, MessageIsNineHundredPlusCodeWithTheText) {
  agent::FileOpContext ctx;
  EXPECT_EQ(ctx.ErrorMessage(), "");
  // The numeric detail is a catalogue message number: 57370 is looked up and its text added in
  // parentheses after the file name.
  ctx.SetError(-122, "C:\\A.ZIP", 57370);
  EXPECT_EQ(ctx.ErrorMessage(), "Unable to expand archive file. C:\\A.ZIP (Unable to load library PAKLIB.DLL)");
  // Here the text is set inside the sentence rather than after it, and the empty detail leaves no
  // parentheses behind.
  ctx.SetError(-141, "plain", std::string());
  EXPECT_EQ(ctx.ErrorMessage(), "Section plain not found in .INI file");
  // With no catalogue message for -199, the text alone becomes the message.
  ctx.SetError(-199, "no such message", std::string());
  EXPECT_EQ(ctx.ErrorMessage(), "no such message");
  EXPECT_TRUE(ctx.SetError(0, "", ""));
}

TEST(FileOpContextTest, FileErrorTableByCause) {
  // Each cause shows the text that names it (the file operations pass 13 for a full disk).
  struct Row {
    int cause;
    // The numbers have gaps (cause 4 gives 32801, cause 5 gives 32806, cause 10 gives 32847), so
    // they cannot be worked out by adding a cause to a base; 15 and -1 share 32798 with cause 1.
    unsigned message;
    const char* text;
  } rows[] = {
      {0, 32797, "No error occurred."},
      {1, 32798, "An unspecified error occurred."},
      {2, 32799, "The file could not be located."},
      {3, 32800, "All or part of the path is invalid."},
      {4, 32801, "The permitted number of open files was exceeded."},
      {5, 32806, "The file could not be accessed."},
      {6, 32808, "There was an attempt to use an invalid file handle."},
      {7, 32809, "The current working directory cannot be removed."},
      {8, 32811, "There are no more directory entries."},
      {9, 32812, "There was an error trying to set the file pointer."},
      {10, 32847, "There was a hardware error."},
      {11, 32816, "SHARE.EXE was not loaded, or a shared region was locked."},
      {12, 32817, "There was an attempt to lock a region that was already locked."},
      {13, 32818, "The disk is full."},
      {14, 32819, "The end of file was reached."},
      {15, 32798, "An unspecified error occurred."},
      {-1, 32798, "An unspecified error occurred."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cause);
    EXPECT_EQ(agent::FileErrorMessage(row.cause), row.message);
    EXPECT_EQ(agent::MessageText(agent::FileErrorMessage(row.cause)), row.text);
  }
  // Ties the named enum value to the table, so DiskFull and the bare 13 must keep meaning the same
  // row.
  EXPECT_EQ(agent::MessageText(agent::FileErrorMessage(static_cast<int>(agent::FileErrorCause::DiskFull))),
            "The disk is full.");
}

}  // namespace

namespace {

TEST(FileOpContextTest, CopyTakesTheErrorButNotTheLibrary) {
  agent::FileOpContext ctx;
  int window = 0;
  ctx.SetWindow(&window);
  // Cause 3 is turned into its table text. ErrorText holds the name and that cause, while
  // ErrorMessage also puts the sentence for -121 in front.
  ctx.SetFileError(-121, "C:\\A", 3);
  agent::FileOpContext copy(ctx);
  EXPECT_EQ(copy.ErrorCode(), -121);
  EXPECT_EQ(copy.ErrorText(), "C:\\A (All or part of the path is invalid.)");
  EXPECT_EQ(copy.Window(), &window);
  agent::FileOpContext assigned;
  // Assignment is tried apart from the copy constructor, onto a context that already exists.
  assigned = ctx;
  EXPECT_EQ(assigned.ErrorMessage(), "Unable to make directory. C:\\A (All or part of the path is invalid.)");
}

TEST(FileOpContextTest, ErrorTextIsCutToTheBuffer) {
  agent::FileOpContext ctx;
  ctx.SetError(-102, "C:\\LONG\\NAME.TXT", std::string());
  // Eight bytes hold seven characters and the terminator, and "C:\LONG" is exactly seven, so the
  // cut text still ends properly.
  char small[8];
  ctx.CopyErrorText(small, sizeof small);
  EXPECT_STREQ(small, "C:\\LONG");
  char big[64];
  ctx.CopyErrorText(big, sizeof big);
  EXPECT_STREQ(big, "C:\\LONG\\NAME.TXT");
  // After Clear the context reads like a new one: code 0 and an empty message.
  ctx.Clear();
  EXPECT_EQ(ctx.ErrorCode(), 0);
  EXPECT_EQ(ctx.ErrorMessage(), "");
}

}  // namespace

namespace {

// The path operations see the context only as their error sink.
TEST(FileOpContextTest, ServesAsThePathOperationsErrorSink) {
  agent::FileOpContext ctx;
  agent::FileErrorSink& sink = ctx;
  // The unsigned argument selects the overload that takes a message number; 57348 becomes
  // "Security violation" with no file name.
  sink.SetError(-120, 57348u);
  EXPECT_EQ(ctx.ErrorCode(), -120);
  EXPECT_EQ(ctx.ErrorMessage(), "Copy failed. Security violation");
  sink.SetErrorText(-120, "Manager said no");
  EXPECT_EQ(ctx.ErrorMessage(), "Copy failed. Manager said no");
  // A Win32 error is first mapped to a cause: 32 ends up with the same text as cause 11 in the
  // table above.
  sink.SetWinFileError(-104, "C:\\WIN\\X.DLL", 32 /* ERROR_SHARING_VIOLATION */);
  EXPECT_EQ(ctx.ErrorCode(), -104);
  EXPECT_EQ(ctx.ErrorMessage(),
            "Unable to create destination file C:\\WIN\\X.DLL (SHARE.EXE was not loaded, or a shared region was locked.)");
}

}  // namespace
