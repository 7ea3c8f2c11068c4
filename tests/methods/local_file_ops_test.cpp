// DeleteLocal, MakeDirectoryLocal, SetAttributesLocal and IsFileInUse on a fresh station.
#include "agent/methods/local_file_ops.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/filesys.h"
#include "platform/sysinfo.h"
#include "tests/methods/sink_recorder.h"
#include "tests/support/station_test.h"

namespace {

using Notice = testsupport::SinkRecorder::Notice;
using agent::FileOpContext;

// Sets up a station with a CD-ROM drive and a known command interpreter, and gives each test one
// error context and one recorder. Most tests call the functions directly and then compare the
// return value, the error code, the files left and the notices.
class LocalFileOpsTest : public testsupport::StationTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    // Drive E exists so that a delete on a read-only volume can be tried.
    cfg.drives['E'] = win::StationDrive{'E', win::DriveType::CdRom, cfg.root + "/drives/E", "CD"};
  }
  void SetUp() override {
    StationTest::SetUp();
    // Names the COMMAND.COM in the root as the command interpreter. The pattern tests expect that
    // file to stay, while one of the same name in C:\SUB goes.
    win::SetEnvironmentVariable("COMSPEC", std::string("C:\\COMMAND.COM"));
  }
  void TearDown() override {
    // Passing nullopt removes the variable, so the value ends with the test.
    win::SetEnvironmentVariable("COMSPEC", std::nullopt);
    StationTest::TearDown();
  }
  void SetReadOnly(const std::string& dos) {
    win::DWORD a = win::GetFileAttributes(dos);
    // The NORMAL attribute is valid only on its own, so it is taken out before READONLY is added;
    // the other bits are kept.
    ASSERT_TRUE(win::SetFileAttributes(dos, (a & ~win::FILE_ATTRIBUTE_NORMAL) | win::FILE_ATTRIBUTE_READONLY));
  }

  // One context serves all calls of a test. An outermost call starts by clearing it, so an error
  // must be read before the next call.
  FileOpContext m_ctx;
  testsupport::SinkRecorder m_rec;
};

// One DeleteLocal call and its outcome; `gone` is what the test checks afterwards.
struct DeleteCase {
  int n;
  std::string path;
  uint32_t flags;
  bool ok;
  // Compared even when ok is true, because a warning returns true and still leaves its code.
  int32_t code;
  // True means the path does not exist afterwards, which also holds for one that was never there.
  bool gone;
};

// Spells out the expected undo line without the agent's own helper, so that a change in the format
// shows up here. For "C:\T" it ends in "4, -C:\T".
std::string MakeDirectoryLine(const std::string& dir) {
  return "OLE_OA1, FileService, MakeDirectory, 1.00.00, 0, " + std::to_string(dir.size()) + ", -" + dir;
}

TEST_F(LocalFileOpsTest, PatternPassesOverTheDosSystemFiles) {
  WriteText("C:\\COMMAND.COM", "cmd");
  WriteText("C:\\IO.SYS", "io");
  WriteText("C:\\MSDOS.SYS", "dos");
  WriteText("C:\\OTHER.TXT", "other");
  // Only the name is the same: protection goes by full path, so this copy must be deleted.
  WriteText("C:\\SUB\\COMMAND.COM", "not the system's");
  EXPECT_TRUE(agent::DeleteLocal(m_ctx, "C:\\*.*", 0, nullptr, m_rec.Sink()));
  EXPECT_EQ(m_ctx.ErrorCode(), 0);
  EXPECT_TRUE(Exists("C:\\COMMAND.COM"));
  EXPECT_TRUE(Exists("C:\\IO.SYS"));
  EXPECT_TRUE(Exists("C:\\MSDOS.SYS"));
  EXPECT_FALSE(Exists("C:\\OTHER.TXT"));
  // An empty sink is allowed; the files then go without any announcement.
  EXPECT_TRUE(agent::DeleteLocal(m_ctx, "C:\\SUB\\*.*", 0, nullptr, agent::NotificationSink()));
  EXPECT_FALSE(Exists("C:\\SUB\\COMMAND.COM"));
}

// The guard and the announcements see each file's full name, whatever the pattern's spelling.
TEST_F(LocalFileOpsTest, PatternSpelledWithDotsStillPassesOverTheDosSystemFiles) {
  // All three spellings lead to the root of C:. A guard that compared the unresolved path would
  // miss C:\COMMAND.COM.
  for (const char* pattern : {"C:\\WINDOWS\\..\\*.*", "C:\\.\\*.*", "c:\\windows\\.\\..\\*.*"}) {
    SCOPED_TRACE(pattern);
    // Written again for each spelling, because the pass before has deleted OTHER.TXT.
    WriteText("C:\\COMMAND.COM", "cmd");
    WriteText("C:\\OTHER.TXT", "other");
    m_rec.notices.clear();
    EXPECT_TRUE(agent::DeleteLocal(m_ctx, pattern, 0, nullptr, m_rec.Sink()));
    EXPECT_TRUE(Exists("C:\\COMMAND.COM"));
    EXPECT_FALSE(Exists("C:\\OTHER.TXT"));
    for (const Notice& n : m_rec.notices) {
      // The search for ".\" finds "..\" as well, since the shorter text is part of the longer.
      EXPECT_EQ(n.text.find(".\\"), std::string::npos) << n;
      // A result of 0 from rfind at position 0 means "starts with". The drive letter must be a
      // capital even for the pattern written in lower case.
      EXPECT_EQ(n.text.rfind("C:\\", 0), 0u) << n;
    }
    // The notice may stand anywhere in the list. The extra parentheses keep the comma inside the
    // braces from splitting the macro's argument.
    EXPECT_TRUE((std::find(m_rec.notices.begin(), m_rec.notices.end(), Notice{128, "C:\\OTHER.TXT"}) !=
                 m_rec.notices.end()));
  }
}

TEST_F(LocalFileOpsTest, InUseAndRemovedDirectoryAnnouncementsCarryFullNames) {
  WriteText("C:\\APP\\BUSY.DLL", "x");
  win::CreateDirectory("C:\\APP\\OLD");
  // The open handle shares reading only, so the file cannot be deleted while held lives, which is
  // until the test ends.
  win::FileHandle held = win::CreateFile("C:\\APP\\BUSY.DLL", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_TRUE(held);
  EXPECT_TRUE(agent::DeleteLocal(m_ctx, "C:\\APP\\OLD\\..\\BUSY.DLL", 0, nullptr, m_rec.Sink()));
  EXPECT_TRUE(agent::DeleteLocal(m_ctx, "C:\\APP\\.\\OLD\\", 0, nullptr, m_rec.Sink()));
  // The file in use gets two notices, its backup and then "NUL=" with its name, while the removed
  // directory gets only its undo line. Dots from the paths passed in appear in neither.
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\APP\\BUSY.DLL"},
                                                {133, "NUL=C:\\APP\\BUSY.DLL"},
                                                {130, MakeDirectoryLine("C:\\APP\\OLD")}}));
}

TEST_F(LocalFileOpsTest, InUseFileUnderASinkIsLeftForTheRestart) {
  WriteText("C:\\APP\\BUSY.DLL", "x");
  win::FileHandle held = win::CreateFile("C:\\APP\\BUSY.DLL", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_TRUE(held);
  // Returns true although the file is still there: handing the removal to the sink counts as
  // success.
  EXPECT_TRUE(agent::DeleteLocal(m_ctx, "C:\\APP\\BUSY.DLL", 0, nullptr, m_rec.Sink()));
  EXPECT_TRUE(Exists("C:\\APP\\BUSY.DLL"));
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\APP\\BUSY.DLL"}, {133, "NUL=C:\\APP\\BUSY.DLL"}}));

  // The backup notice is still accepted; only the second one is refused, and the call then fails
  // with CannotRemove.
  m_rec.refuse = "NUL=C:\\APP\\BUSY.DLL";
  EXPECT_FALSE(agent::DeleteLocal(m_ctx, "C:\\APP\\BUSY.DLL", 0, nullptr, m_rec.Sink()));
  EXPECT_EQ(m_ctx.ErrorCode(), agent::CannotRemove);

  // Without a sink there is nowhere to schedule it: the delete itself fails.
  EXPECT_FALSE(agent::DeleteLocal(m_ctx, "C:\\APP\\BUSY.DLL", 0, nullptr, agent::NotificationSink()));
  EXPECT_EQ(m_ctx.ErrorMessage(), "Unable to remove requested file. C:\\APP\\BUSY.DLL");
}

TEST_F(LocalFileOpsTest, TreeDeleteAnnouncesFilesAndUndoLines) {
  WriteText("C:\\T\\A.TXT", "a");
  WriteText("C:\\T\\SUB\\B.TXT", "b");
  WriteText("C:\\T\\SUB\\DEEP\\C.TXT", "c");
  EXPECT_TRUE(agent::DeleteLocal(m_ctx, "C:\\T", agent::DeleteRecurse | agent::DeleteDirectoryItself, nullptr,
                                 m_rec.Sink()));
  EXPECT_FALSE(Exists("C:\\T"));
  // Within each directory the subdirectories come first, then its own files, then the directory
  // itself, so each one is empty when its turn comes.
  std::vector<Notice> expected = {{128, "C:\\T\\SUB\\DEEP\\C.TXT"}, {130, MakeDirectoryLine("C:\\T\\SUB\\DEEP")},
                                  {128, "C:\\T\\SUB\\B.TXT"},       {130, MakeDirectoryLine("C:\\T\\SUB")},
                                  {128, "C:\\T\\A.TXT"},            {130, MakeDirectoryLine("C:\\T")}};
  EXPECT_EQ(m_rec.notices, expected);
}

TEST_F(LocalFileOpsTest, FlagsDecideWhatGoes) {
  struct Row {
    int n;
    uint32_t flags;
    bool ok;
    // What must be gone after the call, in this order: A.TXT, SUB\B.TXT, SUB, the root and
    // HID\H.TXT.
    bool aGone, subFileGone, subDirGone, rootGone, hiddenGone;
  } rows[] = {
      {1, 0, true, false, false, false, false, false},                         // a directory is no file
      {2, agent::DeleteRecurse, true, true, true, false, false, false},        // files only
      // The read-only subdirectory stays and ends the walk before the top's own files.
      {3, agent::DeleteRecurse | agent::DeleteDirectoryItself, false, false, true, false, false, false},
      {4, agent::DeleteRecurse | agent::DeleteDirectoryItself | agent::DeleteClearReadOnly, true, true, true, true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    WriteText("C:\\R\\A.TXT", "a");
    WriteText("C:\\R\\SUB\\B.TXT", "b");
    WriteText("C:\\R\\HID\\H.TXT", "h");
    // The hidden directory is passed over in rows 2 and 3; only row 4, with DeleteClearReadOnly,
    // reaches the file in it.
    ASSERT_TRUE(win::SetFileAttributes("C:\\R\\HID", win::FILE_ATTRIBUTE_HIDDEN));
    // Read-only blocks the removal of SUB itself but not of B.TXT inside it, which is why row 3
    // loses the file and keeps the directory.
    ASSERT_TRUE(win::SetFileAttributes("C:\\R\\SUB", win::FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(agent::DeleteLocal(m_ctx, "C:\\R", row.flags, nullptr, agent::NotificationSink()), row.ok);
    EXPECT_EQ(!Exists("C:\\R\\A.TXT"), row.aGone);
    EXPECT_EQ(!Exists("C:\\R\\SUB\\B.TXT"), row.subFileGone);
    EXPECT_EQ(!Exists("C:\\R\\SUB"), row.subDirGone);
    EXPECT_EQ(!Exists("C:\\R"), row.rootGone);
    EXPECT_EQ(!Exists("C:\\R\\HID\\H.TXT"), row.hiddenGone);
    // A read-only directory that stays keeps its attribute.
    if (Exists("C:\\R\\SUB")) {
      EXPECT_TRUE(win::GetFileAttributes("C:\\R\\SUB") & win::FILE_ATTRIBUTE_READONLY);
    }
    if (Exists("C:\\R")) {
      // Both attributes are cleared before the cleanup, so the next row starts from a tree built
      // afresh.
      win::SetFileAttributes("C:\\R\\SUB", 0);
      win::SetFileAttributes("C:\\R\\HID", 0);
      ASSERT_TRUE(agent::DeleteLocal(m_ctx, "C:\\R", 7, nullptr, agent::NotificationSink()));
    }
  }
}

TEST_F(LocalFileOpsTest, ReadOnlyFilesNeedFlagTwo) {
  WriteText("C:\\RO.TXT", "x");
  SetReadOnly("C:\\RO.TXT");
  // Without the flag a read-only file is an error, not something to skip.
  EXPECT_FALSE(agent::DeleteLocal(m_ctx, "C:\\RO.TXT", 0, nullptr, m_rec.Sink()));
  EXPECT_EQ(m_ctx.ErrorCode(), agent::CannotRemove);
  EXPECT_TRUE(agent::DeleteLocal(m_ctx, "C:\\RO.TXT", agent::DeleteClearReadOnly, nullptr, m_rec.Sink()));
  EXPECT_FALSE(Exists("C:\\RO.TXT"));
  EXPECT_EQ(m_ctx.ErrorCode(), 0);  // the outermost call starts clean
}

TEST_F(LocalFileOpsTest, LockedDirectories) {
  agent::LockedDirectories locked = {"C:\\DATA"};
  // A locked path is left alone without a word by default. DeleteMissingIsError makes it fail, and
  // DeleteMissingIsWarning returns true but still sets the code. Row 2 shows that case does not
  // matter; row 6 shows that DATABASE is not taken to lie inside DATA just because the letters
  // match.
  DeleteCase rows[] = {
      {1, "C:\\DATA\\X.TXT", 0, true, 0, false},
      {2, "c:\\data\\x.txt", agent::DeleteMissingIsError, false, agent::CannotRemove, false},
      {3, "C:\\DATA\\X.TXT", agent::DeleteMissingIsWarning, true, agent::CannotRemove, false},
      {4, "C:\\DATA", agent::DeleteRecurse | agent::DeleteDirectoryItself, true, 0, false},
      {5, "C:\\DATA\\*.*", 0, true, 0, false},  // a pattern cannot reach into a locked directory
      {6, "C:\\DATABASE\\X.TXT", 0, true, 0, true},
  };
  for (const DeleteCase& row : rows) {
    SCOPED_TRACE(row.n);
    WriteText("C:\\DATA\\X.TXT", "x");
    WriteText("C:\\DATABASE\\X.TXT", "x");
    EXPECT_EQ(agent::DeleteLocal(m_ctx, row.path, row.flags, &locked, m_rec.Sink()), row.ok);
    EXPECT_EQ(m_ctx.ErrorCode(), row.code);
    // A row may hold a pattern, a directory or a lower-case name, so the file to check is chosen
    // here instead of taken from the path.
    std::string file = row.path.rfind("C:\\DATABASE", 0) == 0 ? "C:\\DATABASE\\X.TXT" : "C:\\DATA\\X.TXT";
    EXPECT_EQ(!Exists(file), row.gone);
  }
}

TEST_F(LocalFileOpsTest, RefusedBackupStopsBeforeTheFile) {
  WriteText("C:\\W\\A.TXT", "a");
  WriteText("C:\\W\\B.TXT", "b");
  WriteText("C:\\W\\C.TXT", "c");
  // The recorder refuses the backup of the middle file. A.TXT has gone by then, B.TXT must stay
  // because it has no backup, and the walk ends before C.TXT.
  m_rec.refuse = "C:\\W\\B.TXT";
  EXPECT_FALSE(agent::DeleteLocal(m_ctx, "C:\\W\\*.TXT", 0, nullptr, m_rec.Sink()));
  // The refusal reaches the user as a full disk, with the name of the file concerned.
  EXPECT_EQ(m_ctx.ErrorMessage(), "Unable to create destination file C:\\W\\B.TXT (The disk is full.)");
  EXPECT_FALSE(Exists("C:\\W\\A.TXT"));  // the walk keeps what it did before the failure
  EXPECT_TRUE(Exists("C:\\W\\B.TXT"));
  EXPECT_TRUE(Exists("C:\\W\\C.TXT"));
}

TEST_F(LocalFileOpsTest, DirectoriesAndMissingPaths) {
  WriteText("C:\\FULL\\F.TXT", "f");
  ASSERT_TRUE(win::CreateDirectory("C:\\EMPTY"));
  ASSERT_TRUE(win::SetFileAttributes("C:\\FULL", win::FILE_ATTRIBUTE_READONLY));
  // Row 3 fails because the directory is not empty, even with its read-only attribute lifted. Rows
  // 4 and 5 differ only in the flag: with DeleteDirectoryItself, a pattern that matches nothing is
  // no longer an error. Row 6 shows that the directory must still exist.
  DeleteCase rows[] = {
      {1, "C:\\EMPTY\\", 0, true, 0, true},
      {2, "C:\\NONE\\", 0, false, agent::FileNotLocated, true},
      {3, "C:\\FULL\\", agent::DeleteClearReadOnly, false, agent::CannotRemove, false},
      {4, "C:\\FULL\\*.TMP", 0, false, agent::FileNotLocated, false},
      {5, "C:\\FULL\\*.TMP", agent::DeleteDirectoryItself, true, 0, false},  // not removable, but no flag 1
      {6, "C:\\NOWHERE\\*.TMP", agent::DeleteDirectoryItself, false, agent::FileNotLocated, true},
      {7, "C:\\NOFILE.TXT", 0, false, agent::FileNotLocated, true},
      {8, "E:\\SETUP.EXE", 0, false, agent::CannotCreate, true},
  };
  for (const DeleteCase& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(agent::DeleteLocal(m_ctx, row.path, row.flags, nullptr, m_rec.Sink()), row.ok);
    EXPECT_EQ(m_ctx.ErrorCode(), row.code);
    // A trailing backslash is dropped before the check, and for a pattern the directory in front
    // of it is checked instead.
    std::string target = row.path.back() == '\\' ? row.path.substr(0, row.path.size() - 1) : row.path;
    if (row.path.find('*') != std::string::npos) target = row.path.substr(0, row.path.rfind('\\'));
    EXPECT_EQ(!Exists(target), row.gone);
  }
  EXPECT_FALSE(Exists("C:\\EMPTY"));
  EXPECT_TRUE(win::GetFileAttributes("C:\\FULL") & win::FILE_ATTRIBUTE_READONLY);  // put back
  // The context still holds the error of the last row, the file on the CD-ROM drive.
  EXPECT_EQ(m_ctx.ErrorMessage(), "Unable to create destination file E:\\SETUP.EXE (The volume is read-only.)");
}

TEST_F(LocalFileOpsTest, MakeDirectoryCreatesEachMissingLevel) {
  ASSERT_TRUE(win::CreateDirectory("C:\\A"));
  EXPECT_TRUE(agent::MakeDirectoryLocal(m_ctx, "C:\\A\\B\\C", m_rec.Sink()));
  EXPECT_TRUE(Exists("C:\\A\\B\\C"));
  // C:\A was there already and is not announced. The two new levels come from the top down, each
  // with a trailing backslash.
  EXPECT_EQ(m_rec.notices, (std::vector<Notice>{{128, "C:\\A\\B\\"}, {128, "C:\\A\\B\\C\\"}}));

  m_rec.notices.clear();
  EXPECT_TRUE(agent::MakeDirectoryLocal(m_ctx, "C:\\A\\B\\C\\", m_rec.Sink()));
  // Nothing had to be made, so nothing is announced; the call still succeeds.
  EXPECT_TRUE(m_rec.notices.empty());
}

TEST_F(LocalFileOpsTest, MakeDirectoryFailures) {
  WriteText("C:\\A\\F", "a file");
  struct Row {
    int n;
    std::string path;
    std::string message;
  } rows[] = {
      {1, "PLAINNAME", "Unable to make directory. PLAINNAME (Specified Directory does not contain a full pathname)"},
      {2, "C:\\A\\F\\G", "Unable to make directory. C:\\A\\F (The file could not be accessed.)"},
      {3, "C:\\A\\BAD|NAME", "Unable to make directory. C:\\A\\BAD|NAME (All or part of the path is invalid.)"},
      {4, "\\\\NOSERVER\\SHARE\\DIR", "Unable to make directory. \\\\NOSERVER\\SHARE\\DIR (All or part of the path is invalid.)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_FALSE(agent::MakeDirectoryLocal(m_ctx, row.path, m_rec.Sink()));
    // The message names the level that failed: row 2 asks for C:\A\F\G but reports C:\A\F, which
    // is a file.
    EXPECT_EQ(m_ctx.ErrorMessage(), row.message);
  }
  // A directory that could not be made was never announced.
  EXPECT_EQ(m_rec.notices, std::vector<Notice>{});
  // Refusing the upper level stops the call before either directory exists.
  m_rec.refuse = "C:\\A\\NEW\\";
  EXPECT_FALSE(agent::MakeDirectoryLocal(m_ctx, "C:\\A\\NEW\\SUB", m_rec.Sink()));
  EXPECT_EQ(m_ctx.ErrorCode(), agent::CannotCreate);
  EXPECT_FALSE(Exists("C:\\A\\NEW"));
}

TEST_F(LocalFileOpsTest, SetAttributesChangesOnlyWhatDiffers) {
  WriteText("C:\\S\\SAME.TXT", "");
  WriteText("C:\\S\\MORE.TXT", "");
  WriteText("C:\\S\\HIDDEN.TXT", "");
  // A directory whose name fits the pattern; the last check makes sure it was not given the
  // attribute.
  ASSERT_TRUE(win::CreateDirectory("C:\\S\\DIR.TXT"));
  // Already read-only and without the archive bit, so the call has nothing to change and SAME.TXT
  // gets no undo line.
  ASSERT_TRUE(win::SetFileAttributes("C:\\S\\SAME.TXT", win::FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(win::SetFileAttributes("C:\\S\\MORE.TXT", win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(win::SetFileAttributes("C:\\S\\HIDDEN.TXT", win::FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(agent::SetAttributesLocal(m_ctx, "C:\\S\\*.TXT", win::FILE_ATTRIBUTE_READONLY, win::FILE_ATTRIBUTE_ARCHIVE,
                                        m_rec.Sink()));
  // The numbers at the end are the old attributes and the clear mask: 33 is read-only (1) plus
  // archive (32), and 32 is the archive bit this call clears. The length covers them too:
  // "C:\S\MORE.TXT,33,32" is 19 characters.
  std::vector<Notice> expected = {
      {130, "OLE_OA1, FileService, FileAttributes, 1.00.00, 0, 20, -C:\\S\\HIDDEN.TXT,2,32"},
      {130, "OLE_OA1, FileService, FileAttributes, 1.00.00, 0, 19, -C:\\S\\MORE.TXT,33,32"},
  };
  EXPECT_EQ(m_rec.notices, expected);
  EXPECT_EQ(win::GetFileAttributes("C:\\S\\MORE.TXT"), win::FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(win::GetFileAttributes("C:\\S\\HIDDEN.TXT"), win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(win::GetFileAttributes("C:\\S\\SAME.TXT"), win::FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(win::GetFileAttributes("C:\\S\\DIR.TXT") & win::FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(LocalFileOpsTest, SetAttributesFailures) {
  EXPECT_FALSE(agent::SetAttributesLocal(m_ctx, "C:\\NONE\\*.*", 1, 0, m_rec.Sink()));
  EXPECT_EQ(m_ctx.ErrorMessage(), "The file is invalid C:\\NONE\\*.*");
  WriteText("C:\\F.TXT", "");
  // The refused text must match the whole undo line; its length 12 is 8 for the name and 4 for
  // ",0,0".
  m_rec.refuse = "OLE_OA1, FileService, FileAttributes, 1.00.00, 0, 12, -C:\\F.TXT,0,0";
  EXPECT_FALSE(agent::SetAttributesLocal(m_ctx, "C:\\F.TXT", win::FILE_ATTRIBUTE_HIDDEN, 0, m_rec.Sink()));
  EXPECT_EQ(m_ctx.ErrorCode(), agent::CannotCreate);
  // The undo line is offered before the change, so a refusal leaves the file as it was.
  EXPECT_EQ(win::GetFileAttributes("C:\\F.TXT") & win::FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(LocalFileOpsTest, InUseTest) {
  WriteText("C:\\U\\FREE.DLL", "x");
  WriteText("C:\\U\\HELD.DLL", "x");
  WriteText("C:\\U\\SHARED.DLL", "x");
  // This handle lets others read but not write, which counts as in use.
  win::FileHandle held = win::CreateFile("C:\\U\\HELD.DLL", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  // Open for writing but sharing both ways, so others can still open it, and it does not count as
  // in use.
  win::FileHandle shared = win::CreateFile("C:\\U\\SHARED.DLL", win::GENERIC_READ | win::GENERIC_WRITE,
                                           win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
  ASSERT_TRUE(held && shared);
  EXPECT_FALSE(agent::IsFileInUse("C:\\U\\FREE.DLL"));
  EXPECT_TRUE(agent::IsFileInUse("c:\\u\\held.dll"));
  EXPECT_FALSE(agent::IsFileInUse("C:\\U\\SHARED.DLL"));
  // A missing file is simply not in use, so a false result does not prove that the file exists.
  EXPECT_FALSE(agent::IsFileInUse("C:\\U\\MISSING.DLL"));
}

}  // namespace
