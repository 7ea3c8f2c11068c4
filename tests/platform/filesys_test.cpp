// Attributes, directories, delete, move, copy, times, drives and names against Windows' behaviour.
#include "platform/filesys.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "platform/drive.h"
#include "platform/faults.h"
#include "platform/file.h"
#include "tests/support/station_test.h"

namespace {

using win::DWORD;

// A station with C: and a second drive D: on another host file system (/dev/shm), so a move
// between them really copies.
class FileSysTest : public testsupport::StationTest {
 protected:
  void Configure(win::StationConfig& cfg) override {
    char tmpl[] = "/dev/shm/drive-d-XXXXXX";
    // mkdtemp fills in the X's in place, so tmpl has to be a writable array rather than a string
    // literal. If it fails, D: falls back to a directory beside C:'s under m_root, and a copy to
    // D: then no longer crosses host file systems.
    m_otherFs = ::mkdtemp(tmpl) ? tmpl : m_root + "/drives/D";
    cfg.drives['D'] = win::StationDrive{'D', win::DriveType::Removable, m_otherFs, "DATA"};
    cfg.shares.push_back(win::StationShare{"\\\\SERVER\\APPS", m_root + "/shares/apps", "", ""});
  }
  void TearDown() override {
    // The directory made in /dev/shm lies outside m_root, so this fixture removes it itself before
    // handing over to the base class.
    testsupport::RemoveTree(m_otherFs);
    StationTest::TearDown();
  }
  // Returns the raw bytes of the stored attribute. getxattr adds no terminating null, so the
  // length it reports builds the string. A missing attribute, an empty one, a failed call or a
  // value longer than the 64-byte buffer comes back as an empty string, which the tables read as
  // "nothing stored".
  std::string Xattr(const std::string& dos) {
    char buf[64];
    ssize_t n = ::getxattr(Host(dos).c_str(), "user.DOSATTRIB", buf, sizeof(buf));
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  std::string m_otherFs;
};

// Runs once per family, for the rows whose expectation differs between NT and 95.
class FamilyFileSysTest : public FileSysTest, public ::testing::WithParamInterface<win::Family> {
 protected:
  // The base version adds D: and the share first, so both families see the same drives and only
  // the family differs between the two runs.
  void Configure(win::StationConfig& cfg) override {
    FileSysTest::Configure(cfg);
    cfg.family = GetParam();
  }
  bool Is95() const { return GetParam() == win::Family::Win95; }
};

// The lambda turns each parameter into a test name suffix. Suffixes must be unique within the
// suite and hold only characters allowed in test names, so a further family needs a name of its
// own here.
INSTANTIATE_TEST_SUITE_P(Families, FamilyFileSysTest, ::testing::Values(win::Family::NT, win::Family::Win95),
                         [](const auto& param) { return param.param == win::Family::NT ? "NT" : "Win95"; });

// Each row sets attributes and checks three views of the result: what the API reads back, what the
// xattr holds and the host's write bit. In row 5, 0x23 on a file splits into 0x01, kept as a
// cleared write bit, and 0x22, kept in the xattr; reading joins them to 0x23 again. A directory
// keeps read-only in the xattr instead, as row 8 shows, and its 0x10 is added on reading: 0x02 set
// in row 7 reads as 0x12.
TEST_F(FileSysTest, AttributesRoundTripThroughModeAndXattr) {
  struct Row {
    int n;
    bool dir;
    DWORD set;
    DWORD got;
    const char* xattr;
  } rows[] = {
      {1, false, win::FILE_ATTRIBUTE_READONLY, 0x01, ""},
      {2, false, win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM, 0x06, "0x6"},
      {3, false, win::FILE_ATTRIBUTE_NORMAL, 0x80, ""},
      {4, false, 0, 0x80, ""},
      {5, false, 0x23, 0x23, "0x22"},
      {6, false, win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_HIDDEN, 0x02, "0x2"},
      {7, true, win::FILE_ATTRIBUTE_HIDDEN, 0x12, "0x2"},
      {8, true, win::FILE_ATTRIBUTE_READONLY, 0x11, "0x1"},
      {9, true, win::FILE_ATTRIBUTE_NORMAL, 0x10, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // One item per row keeps the rows independent and lets the checks after the loop go back to
    // ITEM5 and ITEM8.
    std::string path = "C:\\ITEM" + std::to_string(row.n);
    if (row.dir) ASSERT_TRUE(win::CreateDirectory(path));
    else WriteText(path, "x");
    ASSERT_TRUE(win::SetFileAttributes(path, row.set));
    EXPECT_EQ(win::GetFileAttributes(path), row.got);
    EXPECT_EQ(Xattr(path), row.xattr);
    struct stat st;
    ASSERT_EQ(::stat(Host(path).c_str(), &st), 0);
    // Read-only is the write bit for a file only: a read-only directory still takes new files.
    EXPECT_EQ((st.st_mode & S_IWUSR) == 0, !row.dir && (row.got & win::FILE_ATTRIBUTE_READONLY));
  }
  WriteText("C:\\ITEM8\\inside.txt", "y");
  EXPECT_TRUE(Exists("C:\\ITEM8\\inside.txt"));
  // ITEM5 still carries 0x23 from the loop. Setting normal has to clear both places, the write bit
  // and the xattr; a leftover in either would show up here instead of 0x80.
  ASSERT_TRUE(win::SetFileAttributes("C:\\ITEM5", win::FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(win::GetFileAttributes("C:\\ITEM5"), 0x80u);
}

TEST_F(FileSysTest, AttributesOfNewAndForeignFiles) {
  EXPECT_TRUE(win::CreateFile("C:\\NEW.TXT", win::GENERIC_WRITE, 0, win::CREATE_NEW));
  // A file made by CreateFile starts with the archive bit, and the lookup ignores letter case.
  // HOST.TXT below has no stored attributes and so reads as normal.
  EXPECT_EQ(win::GetFileAttributes("c:\\new.txt"), win::FILE_ATTRIBUTE_ARCHIVE);
  WriteText("C:\\HOST.TXT", "x");
  EXPECT_EQ(win::GetFileAttributes("C:\\HOST.TXT"), win::FILE_ATTRIBUTE_NORMAL);
  // Another writer's form of the xattr (not "0x...") reads as no attributes.
  ASSERT_EQ(::setxattr(Host("C:\\HOST.TXT").c_str(), "user.DOSATTRIB", "\x03\x00\x04", 3, 0), 0);
  EXPECT_EQ(win::GetFileAttributes("C:\\HOST.TXT"), win::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(win::GetFileAttributes("C:\\WINDOWS"), win::FILE_ATTRIBUTE_DIRECTORY);
  // The error tells how far the path got: 2 when only the last name is missing, 3 when a directory
  // or the drive is missing, 5 when the path climbs above the root. Reading and setting must
  // report the same code.
  struct Row {
    int n;
    const char* path;
    DWORD error;
  } missing[] = {{1, "C:\\NOPE.TXT", 2}, {2, "C:\\NODIR\\X.TXT", 3}, {3, "C:\\..\\X", 5}, {4, "Q:\\X", 3}};
  for (const Row& row : missing) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(win::GetFileAttributes(row.path), win::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(win::GetLastError(), row.error);
    EXPECT_FALSE(win::SetFileAttributes(row.path, win::FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(win::GetLastError(), row.error);
  }
}

// The rows share one tree and depend on their order: row 2 needs EMPTY to exist, and row 6 then
// removes it under a lower-case spelling. Only row 12, removing the current directory, differs by
// family: 32 on NT and 16 on 95.
TEST_P(FamilyFileSysTest, CreateAndRemoveDirectories) {
  ASSERT_TRUE(win::CreateDirectory("C:\\EMPTY"));
  ASSERT_TRUE(win::CreateDirectory("C:\\CWD"));
  ASSERT_TRUE(win::CreateDirectory("C:\\RO"));
  ASSERT_TRUE(win::SetFileAttributes("C:\\RO", win::FILE_ATTRIBUTE_READONLY));
  WriteText("C:\\FULL\\a.txt", "a");
  WriteText("C:\\FILE.TXT", "f");
  ASSERT_TRUE(win::SetCurrentDirectory("c:\\cwd"));
  enum Op { Create, Remove };
  struct Row {
    int n;
    Op op;
    const char* path;
    DWORD nt;  // 0: succeeds
    DWORD w95;
  } rows[] = {
      {1, Create, "C:\\NEW", 0, 0},          {2, Create, "C:\\EMPTY", 183, 183},   {3, Create, "C:\\NODIR\\NEW", 3, 3},
      {4, Create, "C:\\FILE.TXT", 183, 183}, {5, Create, "C:\\FILE.TXT\\X", 3, 3}, {6, Remove, "c:\\empty", 0, 0},
      {7, Remove, "C:\\FULL", 145, 145},     {8, Remove, "C:\\FILE.TXT", 267, 267}, {9, Remove, "C:\\MISSING", 2, 2},
      {10, Remove, "C:\\NODIR\\X", 3, 3},    {11, Remove, "C:\\RO", 5, 5},          {12, Remove, "C:\\CWD", 32, 16},
      {13, Remove, "C:\\", 5, 5},            {14, Create, "C:\\..\\UP", 5, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    DWORD want = Is95() ? row.w95 : row.nt;
    bool ok = row.op == Create ? win::CreateDirectory(row.path) : win::RemoveDirectory(row.path);
    EXPECT_EQ(ok, want == 0);
    // The last error is compared on failure only, since the table's 0 stands for success and not
    // for an expected error value.
    if (want) { EXPECT_EQ(win::GetLastError(), want); }
  }
  EXPECT_TRUE(Exists("C:\\NEW"));
  EXPECT_FALSE(Exists("C:\\EMPTY"));
  EXPECT_TRUE(Exists("C:\\FULL\\a.txt"));
}

// SHARED and LOCKED are both held open, and only SHARED's handle grants delete sharing. NT
// therefore deletes SHARED in row 7 while it is open, whereas 95 refuses with 32 despite the flag.
// LOCKED is refused with 32 on both.
TEST_P(FamilyFileSysTest, DeleteFileFollowsReadOnlyAndShareRules) {
  for (const char* name : {"PLAIN", "RO", "SHARED", "LOCKED"}) WriteText(std::string("C:\\") + name + ".TXT", "x");
  ASSERT_TRUE(win::SetFileAttributes("C:\\RO.TXT", win::FILE_ATTRIBUTE_READONLY));
  win::FileHandle shared = win::CreateFile("C:\\SHARED.TXT", win::GENERIC_READ,
                                           win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                                           win::OPEN_EXISTING);
  win::FileHandle locked = win::CreateFile("C:\\LOCKED.TXT", win::GENERIC_READ,
                                           win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
  ASSERT_TRUE(shared && locked);
  struct Row {
    int n;
    const char* path;
    DWORD nt;
    DWORD w95;
  } rows[] = {
      {1, "c:\\plain.txt", 0, 0}, {2, "C:\\NOPE.TXT", 2, 2},     {3, "C:\\NODIR\\A.TXT", 3, 3},
      {4, "C:\\RO.TXT", 5, 5},    {5, "C:\\WINDOWS", 5, 5},      {6, "C:\\LOCKED.TXT", 32, 32},
      {7, "C:\\SHARED.TXT", 0, 32},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    DWORD want = Is95() ? row.w95 : row.nt;
    EXPECT_EQ(win::DeleteFile(row.path), want == 0);
    if (want) { EXPECT_EQ(win::GetLastError(), want); }
  }
  EXPECT_TRUE(Exists("C:\\RO.TXT"));
  // Once the handle is closed the same delete succeeds, which shows that the open handle alone
  // caused error 32 in row 6.
  locked.Close();
  EXPECT_TRUE(win::DeleteFile("C:\\LOCKED.TXT"));
}

// The rows cover a free, taken, read-only, open or directory target, then missing paths, another
// drive and paths leaving the drive. Without the replace flag an existing target gives 183; with
// it, a target that is read-only, open or a directory still gives 5.
TEST_F(FileSysTest, MoveFileTable) {
  std::string outside = testsupport::MakeTempDir("outside");
  // ESCAPE looks like a folder on C: but leads out of the drive. Row 14 must be refused with 5,
  // and the check after the loop that the outside directory is empty proves that nothing was
  // written through the link.
  ASSERT_EQ(::symlink(outside.c_str(), Host("C:\\ESCAPE").c_str()), 0);
  WriteText("C:\\SRC\\KEEP.TXT", "keep");
  ASSERT_TRUE(win::CreateDirectory("C:\\DIR"));
  struct Row {
    int n;
    const char* from;
    const char* to;
    // Rows 9 to 11 show the rule for another drive: without the copy flag a file gives 17, with it
    // the file moves, and a directory gives 17 even with the flag. Row 12 combines the reboot flag
    // with the copy flag, which is an invalid parameter, 87.
    DWORD flags;
    DWORD error;  // 0: succeeds
    const char* setup;  // what the target holds before: "", "file", "ro", "open", "dir"
  } rows[] = {
      {1, "C:\\SRC\\A.TXT", "C:\\SRC\\B.TXT", 0, 0, ""},
      {2, "C:\\SRC\\A.TXT", "C:\\SRC\\B.TXT", 0, 183, "file"},
      {3, "C:\\SRC\\A.TXT", "C:\\SRC\\B.TXT", win::MOVEFILE_REPLACE_EXISTING, 0, "file"},
      {4, "C:\\SRC\\A.TXT", "C:\\SRC\\B.TXT", win::MOVEFILE_REPLACE_EXISTING, 5, "ro"},
      {5, "C:\\SRC\\A.TXT", "C:\\SRC\\B.TXT", win::MOVEFILE_REPLACE_EXISTING, 5, "open"},
      {6, "C:\\SRC\\A.TXT", "C:\\SRC\\B.TXT", win::MOVEFILE_REPLACE_EXISTING, 5, "dir"},
      {7, "C:\\SRC\\NONE.TXT", "C:\\SRC\\B.TXT", 0, 2, ""},
      {8, "C:\\SRC\\A.TXT", "C:\\NODIR\\B.TXT", 0, 3, ""},
      {9, "C:\\SRC\\A.TXT", "D:\\B.TXT", 0, 17, ""},
      {10, "C:\\SRC\\A.TXT", "D:\\B.TXT", win::MOVEFILE_COPY_ALLOWED, 0, ""},
      {11, "C:\\DIR", "D:\\DIR", win::MOVEFILE_COPY_ALLOWED, 17, ""},
      {12, "C:\\SRC\\A.TXT", "C:\\SRC\\B.TXT", win::MOVEFILE_DELAY_UNTIL_REBOOT | win::MOVEFILE_COPY_ALLOWED, 87, ""},
      {13, "C:\\SRC\\A.TXT", "C:\\..\\B.TXT", 0, 5, ""},
      {14, "C:\\SRC\\A.TXT", "C:\\ESCAPE\\B.TXT", 0, 5, ""},
      {15, "C:\\", "C:\\ROOT", 0, 5, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // A successful row moves A.TXT away, so it is written afresh each time. Its text "moved"
    // differs from the target's "old", so the content check tells a real replacement from an
    // untouched target.
    WriteText("C:\\SRC\\A.TXT", "moved");
    std::string setup = row.setup;
    win::FileHandle open;
    if (setup == "file" || setup == "ro" || setup == "open") WriteText(row.to, "old");
    if (setup == "ro") { ASSERT_TRUE(win::SetFileAttributes(row.to, win::FILE_ATTRIBUTE_READONLY)); }
    // This handle grants read sharing but not delete sharing, and it must stay open across the
    // move below for row 5 to fail.
    if (setup == "open") open = win::CreateFile(row.to, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (setup == "dir") { ASSERT_TRUE(win::CreateDirectory(row.to)); }
    EXPECT_EQ(win::MoveFileEx(row.from, row.to, row.flags), row.error == 0);
    if (row.error) {
      EXPECT_EQ(win::GetLastError(), row.error);
    } else {
      EXPECT_EQ(ReadText(row.to), "moved");
      EXPECT_FALSE(Exists(row.from));
    }
    // Closed before the cleanup so that row 5's handle does not carry over into later rows. In the
    // other rows the handle was never opened.
    open.Close();
    // Clean slate for the next row.
    std::error_code ec;
    // These are the two targets a row can leave behind. The calls go to the host directly and take
    // an error code, so a target that does not exist is no failure. remove also takes the empty
    // directory left by row 6.
    for (const char* p : {"C:\\SRC\\B.TXT", "D:\\B.TXT"}) {
      std::filesystem::permissions(Host(p), std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
      std::filesystem::remove(Host(p), ec);
    }
  }
  EXPECT_EQ(ReadText("C:\\SRC\\KEEP.TXT"), "keep");
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  testsupport::RemoveTree(outside);
}

// The move counterpart of the delete rule: NT moves an open file if its handle grants delete
// sharing, while 95 refuses with 32. Without that sharing, as for HELD.TXT, both families refuse
// and the file stays in place.
TEST_P(FamilyFileSysTest, MoveOfAnOpenFileNeedsDeleteSharing) {
  WriteText("C:\\OPEN.TXT", "x");
  win::FileHandle withDelete = win::CreateFile("C:\\OPEN.TXT", win::GENERIC_READ,
                                               win::FILE_SHARE_READ | win::FILE_SHARE_DELETE, win::OPEN_EXISTING);
  ASSERT_TRUE(withDelete);
  EXPECT_EQ(win::MoveFile("C:\\OPEN.TXT", "C:\\MOVED.TXT"), !Is95());
  if (Is95()) { EXPECT_EQ(win::GetLastError(), 32u); }
  withDelete.Close();
  WriteText("C:\\HELD.TXT", "x");
  win::FileHandle held = win::CreateFile("C:\\HELD.TXT", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  EXPECT_FALSE(win::MoveFile("C:\\HELD.TXT", "C:\\MOVED2.TXT"));
  EXPECT_EQ(win::GetLastError(), 32u);
  EXPECT_TRUE(Exists("C:\\HELD.TXT"));
}

// To a lookup that ignores case the target already exists, as the source itself. The move must
// still succeed without a replace flag instead of giving the 183 of a taken name. The checks use
// host paths, where the two spellings are different files.
TEST_F(FileSysTest, MoveChangesOnlyTheLetterCase) {
  WriteText("C:\\lower.txt", "x");
  ASSERT_TRUE(win::MoveFile("C:\\lower.txt", "C:\\LOWER.TXT"));
  EXPECT_TRUE(std::filesystem::exists(m_root + "/drives/C/LOWER.TXT"));
  EXPECT_FALSE(std::filesystem::exists(m_root + "/drives/C/lower.txt"));
}

TEST_F(FileSysTest, MoveToAnotherFileSystemCopiesTimesAndAttributes) {
  WriteText("C:\\BIG.DAT", std::string(200000, 'b'));
  // The fields are year, month, day of week, day, hour, minute, second and milliseconds, so this
  // is 15 June 1998, 10:20:30. That day was a Monday, yet the 0 for Sunday is accepted: the
  // conversion takes no notice of the day of week.
  win::SYSTEMTIME st{1998, 6, 0, 15, 10, 20, 30, 0};
  win::FILETIME when;
  ASSERT_TRUE(win::SystemTimeToFileTime(st, &when));
  ASSERT_TRUE(win::SetFileTime("C:\\BIG.DAT", nullptr, nullptr, &when));
  ASSERT_TRUE(win::SetFileAttributes("C:\\BIG.DAT", win::FILE_ATTRIBUTE_HIDDEN));
  // MoveFile takes no flags but goes to another drive all the same, unlike MoveFileEx with flags
  // of 0, which gives 17 in row 9 of the move table.
  ASSERT_TRUE(win::MoveFile("C:\\BIG.DAT", "D:\\BIG.DAT"));
  EXPECT_FALSE(Exists("C:\\BIG.DAT"));
  EXPECT_EQ(ReadText("D:\\BIG.DAT").size(), 200000u);
  win::FILETIME got;
  ASSERT_TRUE(win::GetFileTime("D:\\BIG.DAT", nullptr, nullptr, &got));
  EXPECT_EQ(win::CompareFileTime(got, when), 0);
  // The source had only the hidden bit, 0x02. The copy made on D: gains the archive bit, 0x20, so
  // the result is 0x22.
  EXPECT_EQ(win::GetFileAttributes("D:\\BIG.DAT"), win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_ARCHIVE);
}

// An existing target gives 80 here, where a move gives 183. Rows 4 and 5 fix the order of the
// checks: with failIfExists the read-only target reports 80, without it 5. Row 10 copies a file
// onto itself and must fail with 32 before the target is emptied, or the source would be lost.
TEST_F(FileSysTest, CopyFileTable) {
  WriteText("C:\\SRC.TXT", "source bytes");
  WriteText("C:\\RO.TXT", "ro");
  ASSERT_TRUE(win::SetFileAttributes("C:\\RO.TXT", win::FILE_ATTRIBUTE_READONLY));
  WriteText("C:\\HELD.TXT", "held");
  win::FileHandle held = win::CreateFile("C:\\HELD.TXT", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_TRUE(held);
  WriteText("C:\\OLD.TXT", "old");
  struct Row {
    int n;
    const char* from;
    const char* to;
    bool failIfExists;
    DWORD error;
  } rows[] = {
      {1, "C:\\SRC.TXT", "C:\\COPY.TXT", true, 0},  {2, "C:\\SRC.TXT", "C:\\OLD.TXT", true, 80},
      {3, "C:\\SRC.TXT", "C:\\OLD.TXT", false, 0},  {4, "C:\\SRC.TXT", "C:\\RO.TXT", false, 5},
      {5, "C:\\SRC.TXT", "C:\\RO.TXT", true, 80},   {6, "C:\\SRC.TXT", "C:\\HELD.TXT", false, 32},
      {7, "C:\\NONE.TXT", "C:\\X.TXT", false, 2},   {8, "C:\\WINDOWS", "C:\\X.TXT", false, 5},
      {9, "C:\\SRC.TXT", "C:\\NODIR\\X.TXT", false, 3}, {10, "C:\\SRC.TXT", "C:\\SRC.TXT", false, 32},
      {11, "C:\\SRC.TXT", "C:\\..\\X.TXT", false, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(win::CopyFile(row.from, row.to, row.failIfExists), row.error == 0);
    if (row.error) {
      EXPECT_EQ(win::GetLastError(), row.error);
    } else {
      EXPECT_EQ(ReadText(row.to), "source bytes");
    }
  }
  // The refused rows must leave their targets as they were, so the contents are read again once
  // the whole table has run.
  EXPECT_EQ(ReadText("C:\\RO.TXT"), "ro");
  EXPECT_EQ(ReadText("C:\\HELD.TXT"), "held");
  EXPECT_EQ(ReadText("C:\\SRC.TXT"), "source bytes");
}

TEST_F(FileSysTest, CopyKeepsReadOnlyAndWriteTime) {
  WriteText("C:\\SRC.TXT", "s");
  // Ticks are 100 ns units since 1601, so this is 12,500,000,000 seconds, or 9 February 1997,
  // 22:13:20 UTC. A date far in the past cannot be mistaken for the time of the copy.
  win::FILETIME when = win::FileTimeFromTicks(125'000'000'000'000'000ull);
  ASSERT_TRUE(win::SetFileTime("C:\\SRC.TXT", nullptr, nullptr, &when));
  ASSERT_TRUE(win::SetFileAttributes("C:\\SRC.TXT", win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(win::CopyFile("C:\\SRC.TXT", "C:\\DST.TXT", true));
  // 0x25 is the source's read-only 0x01 and system 0x04 plus the archive bit 0x20 that the copy
  // adds.
  EXPECT_EQ(win::GetFileAttributes("C:\\DST.TXT"), 0x25u);
  win::FileInformation info;
  ASSERT_TRUE(win::GetFileInformation("C:\\DST.TXT", &info));
  EXPECT_EQ(win::FileTimeTicks(info.lastWriteTime), win::FileTimeTicks(when));
  EXPECT_EQ(info.size, 1u);
}

// The kernel's copy on one file system and the block copy it falls back to across file systems
// (D: lies on another one) both carry every byte, also of a size that is no block multiple.
TEST_F(FileSysTest, CopyCarriesEveryByteWithinAndAcrossFileSystems) {
  // 3 MiB plus 4097 is 3,149,825 bytes, one byte past a multiple of 4096, so a copy that handles
  // whole blocks only would lose the end.
  std::string bytes(3 * 1024 * 1024 + 4097, '\0');
  uint32_t x = 12345;
  // A generator with a fixed seed gives the same bytes on each run, and its unsigned arithmetic
  // wraps by definition. The top eight bits of each step are used. Unlike a constant fill, this
  // data shows a block that is repeated or out of place.
  for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  WriteText("C:\\BIG.BIN", bytes);
  WriteText("C:\\EMPTY.BIN", "");
  for (const char* to : {"C:\\COPY.BIN", "D:\\COPY.BIN"}) {
    SCOPED_TRACE(to);
    ASSERT_TRUE(win::CopyFile("C:\\BIG.BIN", to, false));
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data as
    // EXPECT_EQ would.
    EXPECT_TRUE(ReadText(to) == bytes);
    // Overwriting a longer file leaves nothing of it behind.
    ASSERT_TRUE(win::CopyFile("C:\\EMPTY.BIN", to, false));
    EXPECT_EQ(win::GetFileSize(to), 0);
  }
}

TEST_F(FileSysTest, InjectedFaultsLeaveNoHalfDoneWork) {
  WriteText("C:\\SRC.TXT", std::string(100000, 's'));
  // The fault is set for WriteFile on the target's name, and CopyFile runs into it while writing.
  // The copy must pass the error on and remove the partly written DST.TXT.
  win::faults::FailNext("WriteFile", "*\\DST.TXT", win::ERROR_DISK_FULL);
  EXPECT_FALSE(win::CopyFile("C:\\SRC.TXT", "C:\\DST.TXT", false));
  EXPECT_EQ(win::GetLastError(), win::ERROR_DISK_FULL);
  EXPECT_FALSE(Exists("C:\\DST.TXT"));
  // The pattern is in upper case and the call below in lower case, so the fault has to match
  // whatever the case of the path.
  win::faults::FailNext("MoveFile", "C:\\SRC.TXT", win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(win::MoveFile("c:\\src.txt", "C:\\NEW.TXT"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists("C:\\SRC.TXT"));
  win::faults::FailNext("DeleteFile", "*.TXT", win::ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(win::DeleteFile("C:\\SRC.TXT"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  // A fault is used up by the first call it hits: the same delete, repeated, now goes through.
  EXPECT_TRUE(win::DeleteFile("C:\\SRC.TXT"));
}

TEST_F(FileSysTest, FileTimesByPathAndHandle) {
  WriteText("C:\\T.TXT", "t");
  win::SYSTEMTIME st{1999, 12, 0, 31, 23, 59, 58, 500};
  win::FILETIME write, access;
  ASSERT_TRUE(win::SystemTimeToFileTime(st, &write));
  // 10,000,000 ticks are one second. With the access time later than the write time, a mix-up of
  // the two would show in the checks below.
  access = win::FileTimeFromTicks(win::FileTimeTicks(write) + 10'000'000);
  ASSERT_TRUE(win::SetFileTime("C:\\T.TXT", nullptr, &access, &write));
  win::FILETIME c, a, w;
  ASSERT_TRUE(win::GetFileTime("C:\\T.TXT", &c, &a, &w));
  EXPECT_EQ(win::FileTimeTicks(w), win::FileTimeTicks(write));
  EXPECT_EQ(win::FileTimeTicks(a), win::FileTimeTicks(access));
  win::FileHandle file = win::CreateFile("C:\\T.TXT", win::GENERIC_WRITE, 0, win::OPEN_EXISTING);
  ASSERT_TRUE(file);
  // 36,000,000,000 ticks are one hour. This time the change goes through the open handle instead
  // of the path.
  win::FILETIME later = win::FileTimeFromTicks(win::FileTimeTicks(write) + 36'000'000'000ull);
  ASSERT_TRUE(win::SetFileTime(file, nullptr, nullptr, &later));
  ASSERT_TRUE(win::GetFileTime(file, nullptr, &a, &w));
  EXPECT_EQ(win::FileTimeTicks(w), win::FileTimeTicks(later));
  EXPECT_EQ(win::FileTimeTicks(a), win::FileTimeTicks(access));  // a null time is left alone
  EXPECT_FALSE(win::GetFileTime("C:\\NONE.TXT", &c, &a, &w));
  EXPECT_EQ(win::GetLastError(), 2u);
  EXPECT_EQ(win::GetFileSize("C:\\T.TXT"), 1);
  // A directory has no size: the result is -1 and the last error 5. Callers must look for -1, as 0
  // is the size of an empty file.
  EXPECT_EQ(win::GetFileSize("C:\\WINDOWS"), -1);
  EXPECT_EQ(win::GetLastError(), 5u);
}

// Each row is converted both ways. Row 2 is the Unix epoch: 134,774 days after 1601, or
// 11,644,473,600 seconds. Row 4 lies 5,142,896.789 seconds after row 3: 59 days lead to 29
// February 2000, and the remaining 45,296.789 seconds are 12:34:56.789.
TEST_F(FileSysTest, CalendarConversions) {
  struct Row {
    int n;
    std::uint64_t ticks;
    win::SYSTEMTIME st;  // year, month, day of week, day, hour, minute, second, ms
  } rows[] = {
      {1, 0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {2, 116'444'736'000'000'000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {3, 125'911'584'000'000'000ull, {2000, 1, 6, 1, 0, 0, 0, 0}},
      {4, 125'963'012'967'890'000ull, {2000, 2, 2, 29, 12, 34, 56, 789}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    win::SYSTEMTIME got;
    ASSERT_TRUE(win::FileTimeToSystemTime(win::FileTimeFromTicks(row.ticks), &got));
    EXPECT_EQ(std::tie(got.wYear, got.wMonth, got.wDayOfWeek, got.wDay, got.wHour, got.wMinute, got.wSecond,
                       got.wMilliseconds),
              std::tie(row.st.wYear, row.st.wMonth, row.st.wDayOfWeek, row.st.wDay, row.st.wHour, row.st.wMinute,
                       row.st.wSecond, row.st.wMilliseconds));
    win::FILETIME back;
    ASSERT_TRUE(win::SystemTimeToFileTime(row.st, &back));
    EXPECT_EQ(win::FileTimeTicks(back), row.ticks);
  }
  // In turn: month 13, 29 February in a common year, a year before 1601, hour 24, 1000
  // milliseconds and 31 April. The day of week of 0 is not what fails them, since valid dates with
  // a 0 there convert in other tests.
  win::SYSTEMTIME bad[] = {{2000, 13, 0, 1, 0, 0, 0, 0}, {1999, 2, 0, 29, 0, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0},
                           {2000, 1, 0, 1, 24, 0, 0, 0}, {2000, 1, 0, 1, 0, 0, 0, 1000}, {2000, 4, 0, 31, 0, 0, 0, 0}};
  for (const win::SYSTEMTIME& st : bad) {
    win::FILETIME ft;
    EXPECT_FALSE(win::SystemTimeToFileTime(st, &ft));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  }
  win::SYSTEMTIME out;
  // Tick counts with the top bit set are refused, so the usable range ends at 2^63 - 1.
  EXPECT_FALSE(win::FileTimeToSystemTime(win::FileTimeFromTicks(1ull << 63), &out));
}

TEST_F(FileSysTest, LocalTimeUsesTheZoneOffsetOfNow) {
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer getenv returned. From here on
  // old only tells whether TZ was set at all.
  std::string saved = old ? old : "";
  ::setenv("TZ", "EST5", 1);  // five hours west, no daylight saving
  ::tzset();
  win::FILETIME utc = win::FileTimeFromTicks(125'911'584'000'000'000ull), local, back;
  ASSERT_TRUE(win::FileTimeToLocalFileTime(utc, &local));
  // Local time is UTC minus five hours, 180,000,000,000 ticks: midnight on 1 January 2000 becomes
  // 19:00 on 31 December 1999.
  EXPECT_EQ(win::FileTimeTicks(utc) - win::FileTimeTicks(local), 5ull * 3600 * 10'000'000);
  ASSERT_TRUE(win::LocalFileTimeToFileTime(local, &back));
  EXPECT_EQ(win::FileTimeTicks(back), win::FileTimeTicks(utc));
  // One tick after the start of 1601 less five hours would fall below zero, so the conversion must
  // fail and not wrap round.
  EXPECT_FALSE(win::FileTimeToLocalFileTime(win::FileTimeFromTicks(1), &local));
  // An unset TZ and an empty one mean different things to the C library, so a variable that was
  // not set is removed again. tzset then makes the library read the restored value.
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(FileSysTest, CurrentDirectory) {
  WriteText("C:\\FILE.TXT", "x");
  EXPECT_EQ(win::GetCurrentDirectory(), "C:\\");
  // The path is folded before it is stored: system32 and ".." cancel out. The drive letter turns
  // into upper case, while "windows" keeps the case the caller typed.
  ASSERT_TRUE(win::SetCurrentDirectory("c:\\windows\\system32\\.."));
  EXPECT_EQ(win::GetCurrentDirectory(), "C:\\windows");
  EXPECT_EQ(win::GetCurrentDrive(), 'C');
  // Row 5 is relative: from C:\\windows the first ".." reaches the root and the second would leave
  // the drive, hence 5. None of these failures may change the current directory, which is checked
  // after the loop.
  struct Row {
    int n;
    const char* path;
    DWORD error;
  } rows[] = {{1, "C:\\FILE.TXT", 267}, {2, "C:\\NOPE", 2}, {3, "C:\\NODIR\\X", 3}, {4, "Q:\\", 3}, {5, "..\\..", 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_FALSE(win::SetCurrentDirectory(row.path));
    EXPECT_EQ(win::GetLastError(), row.error);
  }
  EXPECT_EQ(win::GetCurrentDirectory(), "C:\\windows");
  ASSERT_TRUE(win::SetCurrentDirectory("D:\\"));
  EXPECT_EQ(win::GetCurrentDrive(), 'D');
}

// Only a root has a type. "c:" without a backslash counts as one, but a folder such as C:\\WINDOWS
// is answered like a missing drive. Shares are found whatever their case and with or without the
// closing backslash.
TEST_F(FileSysTest, DriveTypesAndMask) {
  struct Row {
    int n;
    const char* root;
    win::UINT type;
  } rows[] = {
      {1, "C:\\", win::DRIVE_FIXED},          {2, "c:", win::DRIVE_FIXED},
      {3, "D:\\", win::DRIVE_REMOVABLE},      {4, "Q:\\", win::DRIVE_NO_ROOT_DIR},
      {5, "C:\\WINDOWS", win::DRIVE_NO_ROOT_DIR}, {6, "\\\\SERVER\\APPS\\", win::DRIVE_REMOTE},
      {7, "\\\\server\\apps", win::DRIVE_REMOTE}, {8, "\\\\SERVER\\NONE\\", win::DRIVE_NO_ROOT_DIR},
      {9, "", win::DRIVE_FIXED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(win::GetDriveType(row.root), row.type);
  }
  // Bit 0 stands for A:, so C: is bit 2 and D: is bit 3, which gives 12. The configured share has
  // no letter and adds no bit.
  EXPECT_EQ(win::GetLogicalDrives(), (1u << 2) | (1u << 3));
}

TEST_P(FamilyFileSysTest, FreeSpaceFromTheHostFileSystem) {
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(Host("C:\\").c_str(), &vfs), 0);
  // statvfs counts blocks in units of f_frsize, not f_bsize. The total is compared exactly, but
  // free space can change between two calls, so only its order relative to the other figures is
  // checked.
  std::uint64_t hostTotal = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  std::uint64_t total = 0, freeToCaller = 0, totalFree = 0;
  ASSERT_TRUE(win::GetDiskFreeSpaceEx("C:\\WINDOWS", &freeToCaller, &total, &totalFree));
  EXPECT_EQ(total, hostTotal);
  EXPECT_LE(freeToCaller, totalFree);
  EXPECT_LE(totalFree, total);
  DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
  ASSERT_TRUE(win::GetDiskFreeSpace("C:\\", &spc, &bps, &freeClusters, &totalClusters));
  EXPECT_EQ(bps, 512u);
  // Widened to 64 bits before multiplying, as the product of three DWORDs would overflow on a disk
  // of 4 GB or more.
  std::uint64_t reported = std::uint64_t{spc} * bps * totalClusters;
  std::uint64_t fat16Limit = 65535ull * 32768;
  // 95 caps the result at 65,535 clusters of 32,768 bytes, which is 2,147,450,880 bytes or just
  // under 2 GiB. NT has to report the host's total without rounding.
  EXPECT_EQ(reported, Is95() ? std::min(hostTotal, fat16Limit) : hostTotal);
  EXPECT_LE(freeClusters, totalClusters);
  EXPECT_FALSE(win::GetDiskFreeSpace("Q:\\", &spc, &bps, &freeClusters, &totalClusters));
  EXPECT_EQ(win::GetLastError(), 3u);
  // The cluster call accepts a root only and answers 87 for a folder, while the Ex call above took
  // the same folder.
  EXPECT_FALSE(win::GetDiskFreeSpace("C:\\WINDOWS", &spc, &bps, &freeClusters, &totalClusters));
  EXPECT_EQ(win::GetLastError(), 87u);
  EXPECT_FALSE(win::GetDiskFreeSpaceEx("C:\\NODIR\\X", &freeToCaller, &total, &totalFree));
  EXPECT_EQ(win::GetLastError(), 3u);
}

TEST_F(FileSysTest, FullShortAndLongNames) {
  ASSERT_TRUE(win::SetCurrentDirectory("C:\\WINDOWS"));
  struct Row {
    int n;
    const char* path;
    const char* full;  // null: fails with 5
    // The offset of the last name within the full path. In row 1 "C:\\WINDOWS\\" has 11
    // characters, so a.txt starts at 11. A path ending in a backslash has no last name, which npos
    // reports.
    size_t filePart;
  } rows[] = {
      {1, "a.txt", "C:\\WINDOWS\\a.txt", 11},
      {2, "C:\\WINDOWS\\", "C:\\WINDOWS\\", std::string::npos},
      {3, "c:/x/../y.txt.", "C:\\y.txt", 3},
      {4, "\\\\SERVER\\APPS\\a\\.\\b", "\\\\SERVER\\APPS\\a\\b", 16},
      {5, "C:\\..\\x", nullptr, 0},
      {6, "c:system32", "C:\\WINDOWS\\system32", 11},
      {7, "C:\\dir. \\f", "C:\\dir\\f", 7},
  };
  // Names are worked out from the text and the current directory. Row 3 turns slashes round, folds
  // "x/.." and drops the closing dot. Row 6 has a drive but no leading backslash, so it continues
  // from C:'s current directory. Row 7 drops the dot and blank after "dir".
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string full;
    size_t part = 0;
    EXPECT_EQ(win::GetFullPathName(row.path, &full, &part), row.full != nullptr);
    if (!row.full) {
      EXPECT_EQ(win::GetLastError(), 5u);
      continue;
    }
    EXPECT_EQ(full, row.full);
    EXPECT_EQ(part, row.filePart);
  }
  std::string out;
  // Both calls return the path as it was given, lower case or relative, but only if it exists.
  // Missing paths still fail with the usual 2 or 3.
  ASSERT_TRUE(win::GetShortPathName("c:\\windows\\system32", &out));
  EXPECT_EQ(out, "c:\\windows\\system32");
  ASSERT_TRUE(win::GetLongPathName("SYSTEM32", &out));
  EXPECT_EQ(out, "SYSTEM32");
  EXPECT_FALSE(win::GetShortPathName("C:\\NOPE.TXT", &out));
  EXPECT_EQ(win::GetLastError(), 2u);
  EXPECT_FALSE(win::GetLongPathName("C:\\NODIR\\NOPE.TXT", &out));
  EXPECT_EQ(win::GetLastError(), 3u);
}

// The mapping from host back to DOS must compare whole path components: row 4's "Cx" starts with
// the text of C:'s root but is another directory. ".." is folded first, so row 3 stays on C: while
// row 9 climbs out of it and fails.
TEST_F(FileSysTest, HostPathsMapBackToDosPaths) {
  struct Row {
    int n;
    std::string host;
    const char* dos;  // null: under no root
  } rows[] = {
      {1, m_root + "/drives/C/WINDOWS/win.ini", "C:\\WINDOWS\\win.ini"},
      {2, m_root + "/drives/C", "C:\\"},
      {3, m_root + "/drives/C/WINDOWS/../x", "C:\\x"},
      {4, m_root + "/drives/Cx/y", nullptr},
      {5, m_root + "/shares/apps/setup.exe", "\\\\SERVER\\APPS\\setup.exe"},
      {6, m_otherFs + "/f.txt", "D:\\f.txt"},
      {7, "/etc/passwd", nullptr},
      {8, "relative/path", nullptr},
      {9, m_root + "/drives/C/../../x", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string dos;
    EXPECT_EQ(win::HostToDosPath(row.host, &dos), row.dos != nullptr);
    if (row.dos) { EXPECT_EQ(dos, row.dos); }
  }
}

TEST_F(FileSysTest, ModuleFileNameRule) {
  const char* old = std::getenv("DESKWARD_MODULE_DOS");
  std::string saved = old ? old : "";
  ::setenv("DESKWARD_MODULE_DOS", "C:\\PROGRA~1\\DESKWARD\\DESKWD32.EXE", 1);
  // A value in the variable wins and is returned as it stands, with nothing expanded.
  EXPECT_EQ(win::GetModuleFileName(nullptr), "C:\\PROGRA~1\\DESKWARD\\DESKWD32.EXE");
  ::unsetenv("DESKWARD_MODULE_DOS");
  // The test program lies under no drive of the station.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : exe) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // For a program that lies under no drive, the result is the system directory followed by the
  // program's own name in upper case.
  EXPECT_EQ(win::GetModuleFileName(), "C:\\WINDOWS\\SYSTEM32\\" + exe);
  // The variable was already removed above, so nothing is left to do if it was not set before.
  if (old) ::setenv("DESKWARD_MODULE_DOS", saved.c_str(), 1);
}

}  // namespace
