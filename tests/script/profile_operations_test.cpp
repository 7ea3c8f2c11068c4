// The agent's own profile operations: reading, the four changes, the temporary-name rule and
// whole-file replacement.
#include "agent/script/profile_operations.h"

#include <gtest/gtest.h>

#include "platform/faults.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/profile.h"
#include "tests/script/script_test_support.h"

namespace {

using agent::FileOpContext;

const std::string kFile = "C:\\P\\WSAGENT.INI";

class ProfileOperationsTest : public scripttest::ScriptTest {
 protected:
  // Expects success even where the key is missing, so "dflt" coming back means "not found" and not
  // a failure. Failing reads call ReadProfileValue directly.
  std::string Read(const std::string& section, const std::string& key, size_t size = 4096) {
    FileOpContext ctx;
    std::string value;
    EXPECT_TRUE(agent::ReadProfileValue(ctx, kFile, section, key, "dflt", &value, size));
    return value;
  }
};

TEST_F(ProfileOperationsTest, ReadingValues) {
  WriteText(kFile, "[Control]\r\n Password =lead\r\nPassword=first\r\nPassword=second\r\nPass\x01Word2 \t=ctrl\r\n"
                   "Key  =  spaced \r\n[Other]\r\nMissing=there\r\n");
  struct Row {
    int n;
    std::string key;
    size_t size;
    std::string value;
  } rows[] = {
      {1, "Password", 4096, "first"},  // leading blanks of a key count; the first match wins
      {2, "PASSWORD", 4096, "first"},
      {3, "password2", 4096, "ctrl"},  // control characters and trailing blanks of the key go
      {4, "Key", 4096, "  spaced "},   // the value is the plain text after the "="
      {5, "Password", 3, "fi"},        // at most size - 1 characters
      {6, "Missing", 4096, "dflt"},    // only this section counts; a missing key is no error
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // The section is asked for as "control" but stands as [Control] in the file, so each row also
    // checks that section names ignore case.
    EXPECT_EQ(Read("control", row.key, row.size), row.value);
  }
}

TEST_F(ProfileOperationsTest, ReadingASectionsLines) {
  WriteText(kFile, "[Commands]\r\na\r\n;c\r\n\r\n  b\r\n[Next]\r\nx\r\n");
  // An empty key returns the section's lines, each ended by a NUL, with one more NUL at the end: 1
  // + 1 + 3 + 1 + 1 = 7 characters. The comment and the blank line are left out, while the leading
  // blanks of "  b" stay. The explicit length is needed because the text holds NULs.
  EXPECT_EQ(Read("Commands", ""), std::string("a\0  b\0\0", 7));
  // With room for three characters just "a" fits, and the list still ends in two NULs.
  EXPECT_EQ(Read("Commands", "", 3), std::string("a\0\0", 3));
}

TEST_F(ProfileOperationsTest, ReadingFailures) {
  WriteText(kFile, "[Control]\r\nA=1\r\n");
  FileOpContext ctx;
  std::string value;
  // A missing section is an error, unlike a missing key, yet the value is still set to the
  // default.
  EXPECT_FALSE(agent::ReadProfileValue(ctx, kFile, "Variables", "A", "dflt", &value, 4096));
  EXPECT_EQ(ctx.ErrorCode(), -141);
  EXPECT_EQ(ctx.ErrorMessage(), "Section Variables not found in .INI file");
  EXPECT_EQ(value, "dflt");
  EXPECT_FALSE(agent::ReadProfileValue(ctx, "C:\\P\\NONE.INI", "Control", "A", "dflt", &value, 4096));
  // The same context is used again, so the code of the later failure replaces the -141 of the
  // earlier one.
  EXPECT_EQ(ctx.ErrorCode(), -101);
  EXPECT_EQ(value, "dflt");
}

TEST_F(ProfileOperationsTest, WritingValues) {
  WriteText(kFile, "[Control]\r\nKey  =old\r\nKey=second\r\nOther=1\n\r\n[Variables]\r\nX=1");
  FileOpContext ctx;
  // The first match alone is changed, and its key keeps the spelling and blanks it has in the
  // file: "Key  =old" becomes "Key  =new", and "Key=second" stays.
  ASSERT_TRUE(agent::WriteProfileValue(ctx, kFile, "CONTROL", "key", "new"));
  // A new key goes after the section's last line that is not blank, so the empty line before
  // [Variables] still separates the two. The bare line feed after "Other=1" is left alone.
  ASSERT_TRUE(agent::WriteProfileValue(ctx, kFile, "Control", "Added", "2"));
  // The file ends in "X=1" without a line end, so one has to be added first or the result would
  // read "X=1Y=2".
  ASSERT_TRUE(agent::WriteProfileValue(ctx, kFile, "Variables", "Y", "2"));
  // A section that does not exist is added at the end of the file.
  ASSERT_TRUE(agent::WriteProfileValue(ctx, kFile, "New", "Z", "3"));
  EXPECT_EQ(ReadText(kFile), "[Control]\r\nKey  =new\r\nKey=second\r\nOther=1\nAdded=2\r\n\r\n[Variables]\r\nX=1\r\n"
                             "Y=2\r\n[New]\r\nZ=3\r\n");
  // The platform's profile functions see the result, and the agent sees theirs.
  std::string value;
  win::GetPrivateProfileString("New", "Z", "", &value, 100, kFile.c_str());
  EXPECT_EQ(value, "3");
  ASSERT_TRUE(win::WritePrivateProfileString("New", "W", "4", kFile.c_str()));
  ASSERT_TRUE(agent::WriteProfileValue(ctx, kFile, "New", "Z", "5"));
  EXPECT_EQ(Read("New", "W"), "4");
  // A missing file is created.
  ASSERT_TRUE(agent::WriteProfileValue(ctx, "C:\\P\\FRESH.INI", "Control", "A", "1"));
  EXPECT_EQ(ReadText("C:\\P\\FRESH.INI"), "[Control]\r\nA=1\r\n");
}

TEST_F(ProfileOperationsTest, DeletingKeysAndClearingSections) {
  WriteText(kFile, "[Boot]\r\nLoad=abc\r\nload=ABD\r\nLoad=x\r\nKeep=ab\r\n[Next]\r\nLoad=abc\r\n");
  FileOpContext ctx;
  // The last argument is a prefix of the value, compared without case: "ab" takes out both abc and
  // ABD but not x. "Keep=ab" stays because its key differs, and [Next] because it is another
  // section.
  ASSERT_TRUE(agent::DeleteProfileKey(ctx, kFile, "Boot", "LOAD", "ab"));
  EXPECT_EQ(ReadText(kFile), "[Boot]\r\nLoad=x\r\nKeep=ab\r\n[Next]\r\nLoad=abc\r\n");
  // An empty prefix fits every value, so the remaining Load goes too.
  ASSERT_TRUE(agent::DeleteProfileKey(ctx, kFile, "Boot", "Load", ""));
  EXPECT_EQ(ReadText(kFile), "[Boot]\r\nKeep=ab\r\n[Next]\r\nLoad=abc\r\n");
  // Clearing removes the lines but keeps the section line itself.
  ASSERT_TRUE(agent::ClearProfileSection(ctx, kFile, "boot"));
  EXPECT_EQ(ReadText(kFile), "[Boot]\r\n[Next]\r\nLoad=abc\r\n");
  // Lines are inserted at the top of the section, so "bare text", inserted second, ends up above
  // "First=1". An empty key writes the text alone without an "=", and the missing section [Made]
  // is created at the end.
  ASSERT_TRUE(agent::InsertProfileLine(ctx, kFile, "Next", "First", "1"));
  ASSERT_TRUE(agent::InsertProfileLine(ctx, kFile, "Next", "", "bare text"));
  ASSERT_TRUE(agent::InsertProfileLine(ctx, kFile, "Made", "", "line"));
  EXPECT_EQ(ReadText(kFile), "[Boot]\r\n[Next]\r\nbare text\r\nFirst=1\r\nLoad=abc\r\n[Made]\r\nline\r\n");
  ASSERT_TRUE(agent::InsertProfileLine(ctx, "C:\\P\\NEW.INI", "S", "K", "v"));
  EXPECT_EQ(ReadText("C:\\P\\NEW.INI"), "[S]\r\nK=v\r\n");
}

TEST_F(ProfileOperationsTest, ChangesThatAreRefused) {
  const std::string before = "[Boot]\r\nA=1\r\n";
  WriteText(kFile, before);
  // An empty key is refused with -111 for writing and deleting. Deleting and clearing need an
  // existing section (-141) and file (-101), which writing and inserting would create. A network
  // path and a doubled backslash give -103, and a directory that does not exist gives -104.
  struct Row {
    int n;
    std::string op;
    std::string file;
    std::string section;
    std::string key;
    int32_t code;
  } rows[] = {
      {1, "write", kFile, "Boot", "", -111},
      {2, "delete", kFile, "Boot", "", -111},
      {3, "delete", kFile, "None", "A", -141},
      {4, "clear", kFile, "None", "", -141},
      {5, "delete", "C:\\P\\NONE.INI", "Boot", "A", -101},
      {6, "clear", "C:\\P\\NONE.INI", "Boot", "", -101},
      {7, "write", "\\\\SERVER\\SHARE\\X.INI", "Boot", "A", -103},
      {8, "insert", "C:\\P\\\\X.INI", "Boot", "A", -103},
      {9, "write", "C:\\NODIR\\X.INI", "Boot", "A", -104},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // A new context for each row keeps a code from the row before from passing as this one's.
    FileOpContext ctx;
    bool ok = row.op == "write"    ? agent::WriteProfileValue(ctx, row.file, row.section, row.key, "v")
              : row.op == "delete" ? agent::DeleteProfileKey(ctx, row.file, row.section, row.key, "")
              : row.op == "clear"  ? agent::ClearProfileSection(ctx, row.file, row.section)
                                   : agent::InsertProfileLine(ctx, row.file, row.section, row.key, "v");
    EXPECT_FALSE(ok);
    EXPECT_EQ(ctx.ErrorCode(), row.code);
  }
  // None of the refused calls may touch the existing file or, below, create the missing one.
  EXPECT_EQ(ReadText(kFile), before);
  EXPECT_FALSE(Exists("C:\\P\\NONE.INI"));
}

TEST_F(ProfileOperationsTest, FilesThatCannotBeChanged) {
  const std::string before = "[Boot]\r\nA=1\r\n";
  WriteText(kFile, before);
  // Writing a file below DIR.INI turns that name into a directory, which cannot be replaced by a
  // profile.
  WriteText("C:\\P\\DIR.INI\\inner", "x");
  FileOpContext ctx;
  EXPECT_FALSE(agent::WriteProfileValue(ctx, "C:\\P\\DIR.INI", "Boot", "A", "2"));
  EXPECT_EQ(ctx.ErrorMessage(), "Unable to create destination file C:\\P\\DIR.INI (The file could not be accessed.)");
  {
    // The handle shares reading only, so it stands for another program that is using the file. The
    // block closes it again, so the later steps fail or succeed for their own reasons.
    win::FileHandle other = win::CreateFile(kFile, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    ASSERT_TRUE(other);
    EXPECT_FALSE(agent::WriteProfileValue(ctx, kFile, "Boot", "A", "2"));
    EXPECT_EQ(ctx.ErrorMessage(),
              "Unable to create destination file C:\\P\\WSAGENT.INI (SHARE.EXE was not loaded, or a shared region was locked.)");
  }
  ASSERT_TRUE(win::SetFileAttributes(kFile, win::FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(agent::WriteProfileValue(ctx, kFile, "Boot", "A", "2"));
  EXPECT_EQ(ctx.ErrorCode(), -104);
  // This replaces the whole attribute set and so clears read-only, which the successful write
  // below needs.
  ASSERT_TRUE(win::SetFileAttributes(kFile, win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM));
  // The text is compared after the refusals and before the write that goes through.
  EXPECT_EQ(ReadText(kFile), before);
  // A change keeps the file's attributes.
  ASSERT_TRUE(agent::WriteProfileValue(ctx, kFile, "Boot", "A", "2"));
  // The new content arrives in a newly created file that takes the old one's place, so the
  // attributes have to be carried over to it.
  EXPECT_EQ(win::GetFileAttributes(kFile), win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM);
}

TEST_F(ProfileOperationsTest, FaultsDuringTheRewriteLeaveTheOldFile) {
  const std::string before = "[Boot]\r\nA=1\r\n";
  // A rewrite creates a temporary file, fills it and renames it over the target; each row breaks
  // one of these steps. A failed creation names the temporary file in its message, while a failed
  // write or rename names the target.
  struct Row {
    int n;
    std::string operation;
    win::DWORD error;
    std::string message;
  } rows[] = {
      {1, "CreateFile", win::ERROR_DISK_FULL, "Unable to create destination file C:\\P\\WSAGENT.INA (The disk is full.)"},
      {2, "WriteFile", win::ERROR_DISK_FULL, "Unable to create destination file C:\\P\\WSAGENT.INI (The disk is full.)"},
      {3, "MoveFile", win::ERROR_ACCESS_DENIED,
       "Unable to create destination file C:\\P\\WSAGENT.INI (The file could not be accessed.)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    WriteText(kFile, before);
    // The fault is tied to WSAGENT.INA, the first temporary name tried for WSAGENT.INI, so the row
    // also depends on that name being free.
    win::faults::FailNext(row.operation, "C:\\P\\WSAGENT.INA", row.error);
    FileOpContext ctx;
    EXPECT_FALSE(agent::WriteProfileValue(ctx, kFile, "Boot", "A", "2"));
    EXPECT_EQ(ctx.ErrorMessage(), row.message);
    // Faults are cleared before the checks, so that one still waiting cannot disturb them.
    win::faults::Clear();
    EXPECT_EQ(ReadText(kFile), before);
    // The temporary file is removed on failure too; otherwise it would occupy the first name in
    // the next row.
    EXPECT_FALSE(Exists("C:\\P\\WSAGENT.INA"));
  }
}

TEST_F(ProfileOperationsTest, TemporaryNamesVaryFromTheLastCharacterBackwards) {
  WriteText(kFile, "[Boot]\r\nA=1\r\n");
  WriteText("C:\\P\\WSAGENT.INA", "taken");
  // The next free name is WSAGENT.INB: a failed rename of exactly that name proves it was used.
  win::faults::FailNext("MoveFile", "C:\\P\\WSAGENT.INB", win::ERROR_ACCESS_DENIED);
  FileOpContext ctx;
  // The write has to fail here: success would mean that the rename came from some other name than
  // WSAGENT.INB.
  EXPECT_FALSE(agent::WriteProfileValue(ctx, kFile, "Boot", "A", "2"));
  win::faults::Clear();
  // A file that already holds a candidate name is passed over and not overwritten.
  EXPECT_EQ(ReadText("C:\\P\\WSAGENT.INA"), "taken");

  // A two-letter name: AA, AC..AY, then BB..YB; with all taken no name is free.
  const std::string shortName = "C:\\P\\AB";
  WriteText(shortName, "[S]\r\n");
  for (char c = 'A'; c <= 'Y'; ++c) {
    // Putting B in the last place gives AB, the profile itself, which is not a candidate.
    if (c == 'B') continue;
    WriteText(std::string("C:\\P\\A") + c, "taken");
  }
  // Stops at X so that YB, the last candidate, is the one name left.
  for (char c = 'B'; c <= 'X'; ++c) WriteText(std::string("C:\\P\\") + c + "B", "taken");
  ASSERT_TRUE(agent::WriteProfileValue(ctx, shortName, "S", "K", "1"));  // YB was still free
  // The rename moved YB onto AB, so the name is free again and has to be taken by hand for the
  // next step.
  EXPECT_FALSE(Exists("C:\\P\\YB"));
  WriteText("C:\\P\\YB", "taken");
  EXPECT_FALSE(agent::WriteProfileValue(ctx, shortName, "S", "K", "2"));
  // No system call failed here, so the message carries no reason in brackets.
  EXPECT_EQ(ctx.ErrorMessage(), "Unable to create destination file C:\\P\\AB");
  // The content is still that of the write that went through YB.
  EXPECT_EQ(ReadText(shortName), "[S]\r\nK=1\r\n");
}

}  // namespace
