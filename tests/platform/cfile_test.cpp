// CFile: open modes, reading and writing, lines, and the error causes of its failures.
#include "platform/cfile.h"

#include "platform/faults.h"
#include "platform/filesys.h"
#include "tests/support/station_test.h"

namespace {

using win::CFile;
using win::CFileException;

// The tests drive a CFile against files in the station's C: drive and check the bool each call
// returns together with the cause kept in GetError. WriteText and ReadText prepare and inspect
// contents apart from the CFile under test. Tables of rows cover the error mapping, the failing
// opens and the line reading, while the other tests follow one file through a sequence where each
// step depends on the position or length left by the step before.
class CFileTest : public testsupport::StationTest {};

// The mapping is many to one: 3, 67 and 123 all become badPath, and 87 falls to generic. The cause
// alone therefore does not tell which system error occurred. No files are touched, so the fixture
// is not needed.
TEST(CFileCauseTest, WindowsErrorsMapToCauses) {
  struct Row {
    int n;
    win::DWORD error;
    int cause;
  } rows[] = {
      {1, 0, CFileException::none},               {2, 2, CFileException::fileNotFound},
      {3, 3, CFileException::badPath},            {4, 123, CFileException::badPath},
      {5, 4, CFileException::tooManyOpenFiles},   {6, 5, CFileException::accessDenied},
      {7, 80, CFileException::accessDenied},      {8, 6, CFileException::invalidFile},
      {9, 16, CFileException::removeCurrentDir},  {10, 18, CFileException::directoryFull},
      {11, 131, CFileException::badSeek},         {12, 31, CFileException::hardIO},
      {13, 32, CFileException::sharingViolation}, {14, 33, CFileException::lockViolation},
      {15, 112, CFileException::diskFull},        {16, 38, CFileException::endOfFile},
      {17, 87, CFileException::generic},          {18, 67, CFileException::badPath},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(CFileException::OsErrorToCause(row.error), row.cause);
  }
}

TEST_F(CFileTest, OpenFailuresCarryCauseErrorAndName) {
  WriteText("C:\\RO.TXT", "ro");
  ASSERT_TRUE(win::SetFileAttributes("C:\\RO.TXT", win::FILE_ATTRIBUTE_READONLY));
  WriteText("C:\\HELD.TXT", "held");
  // Must stay open through the whole table. It reads and denies writing to others: row 4 fails
  // because it asks to write, and row 5 because it would deny the reading already going on here.
  CFile holder;
  ASSERT_TRUE(holder.Open("C:\\HELD.TXT", CFile::modeRead | CFile::shareDenyWrite));
  struct Row {
    int n;
    const char* path;
    unsigned flags;
    int cause;
    win::DWORD error;
  } rows[] = {
      {1, "C:\\NONE.TXT", CFile::modeRead, CFileException::fileNotFound, 2},
      {2, "C:\\NODIR\\A.TXT", CFile::modeCreate | CFile::modeWrite, CFileException::badPath, 3},
      {3, "C:\\RO.TXT", CFile::modeWrite, CFileException::accessDenied, 5},
      {4, "C:\\HELD.TXT", CFile::modeReadWrite | CFile::shareDenyNone, CFileException::sharingViolation, 32},
      {5, "C:\\HELD.TXT", CFile::modeRead | CFile::shareExclusive, CFileException::sharingViolation, 32},
      {6, "C:\\A<B.TXT", CFile::modeRead, CFileException::badPath, 123},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // A fresh file and exception for each row keep a cause from an earlier row from passing for
    // this one.
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(row.path, row.flags, &error));
    EXPECT_EQ(error.m_cause, row.cause);
    EXPECT_EQ(error.m_lOsError, row.error);
    EXPECT_EQ(error.m_strFileName, row.path);
    EXPECT_EQ(file.GetError().m_cause, row.cause);
  }
  // Reading while denying writes agrees with the holder in both directions, so the sharing
  // failures above come from the modes and not from the file merely being open.
  CFile reader;
  EXPECT_TRUE(reader.Open("C:\\HELD.TXT", CFile::modeRead | CFile::shareDenyWrite));
  EXPECT_EQ(reader.GetError().m_cause, CFileException::none);
}

TEST_F(CFileTest, CreateTruncateAndNoTruncate) {
  WriteText("C:\\KEEP.TXT", "keep me");
  CFile file;
  ASSERT_TRUE(file.Open("C:\\KEEP.TXT", CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite));
  std::uint64_t length = 0;
  ASSERT_TRUE(file.GetLength(&length));
  EXPECT_EQ(length, 7u);
  // Without this the write would start at the beginning and replace the "k" instead of making the
  // length 8.
  ASSERT_TRUE(file.Seek(0, CFile::end));
  ASSERT_TRUE(file.Write("!", 1));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadText("C:\\KEEP.TXT"), "keep me!");
  // The same object is opened again after Close. Lacking modeNoTruncate, modeCreate now cuts the 8
  // bytes to 0.
  ASSERT_TRUE(file.Open("C:\\KEEP.TXT", CFile::modeCreate | CFile::modeWrite));
  ASSERT_TRUE(file.GetLength(&length));
  EXPECT_EQ(length, 0u);
  char c;
  size_t got = 0;
  // The file is empty as well, but the missing read access is reported, not the end of the file.
  EXPECT_FALSE(file.Read(&c, 1, &got));
  EXPECT_EQ(file.GetError().m_cause, CFileException::accessDenied);
  ASSERT_TRUE(file.Close());
  // A second Close has no open file to act on and fails instead of passing silently.
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(file.GetError().m_cause, CFileException::invalidFile);
}

TEST_F(CFileTest, SeekPositionLengthAndFailures) {
  CFile file;
  ASSERT_TRUE(file.Open("C:\\DATA.BIN", CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary));
  ASSERT_TRUE(file.Write("0123456789", 10));
  std::uint64_t pos = 0;
  // After ten bytes the position is 10, so going back 3 gives 7, and the read below gets 3 bytes
  // though 16 are asked for.
  ASSERT_TRUE(file.Seek(-3, CFile::current, &pos));
  EXPECT_EQ(pos, 7u);
  char buf[16];
  size_t got = 0;
  ASSERT_TRUE(file.Read(buf, sizeof(buf), &got));
  EXPECT_EQ(std::string(buf, got), "789");
  ASSERT_TRUE(file.Read(buf, sizeof(buf), &got));
  EXPECT_EQ(got, 0u);  // the end of the file is no failure
  EXPECT_FALSE(file.Seek(-1, CFile::begin));
  EXPECT_EQ(file.GetError().m_cause, CFileException::badSeek);
  // The position was 10 after the reads; cutting the file to 4 bytes also brings it to the new
  // end.
  ASSERT_TRUE(file.SetLength(4));
  ASSERT_TRUE(file.GetPosition(&pos));
  EXPECT_EQ(pos, 4u);
  ASSERT_TRUE(file.Flush());
  EXPECT_EQ(ReadText("C:\\DATA.BIN"), "0123");
  // Makes the next write to this path fail as if the disk were full, so the error's path through
  // CFile is tested without filling one.
  win::faults::FailNext("WriteFile", "C:\\DATA.BIN", win::ERROR_DISK_FULL);
  EXPECT_FALSE(file.Write("x", 1));
  EXPECT_EQ(file.GetError().m_cause, CFileException::diskFull);
  EXPECT_EQ(file.GetError().m_lOsError, win::ERROR_DISK_FULL);
  EXPECT_EQ(file.GetError().m_strFileName, "C:\\DATA.BIN");
}

TEST_F(CFileTest, ReadStringCutsAtLineFeedAndLimit) {
  WriteText("C:\\LINES.TXT", "first\r\nsecond line\nx\r\n\nlast");
  struct Row {
    int n;
    // Text mode drops the carriage return before a line feed; binary mode keeps it, so row 2
    // expects "first\r".
    unsigned type;
    // A line longer than the limit goes on in the next call. With 5, "first" fills the limit
    // before its line feed is reached, so the next call finds only that line feed and gives "".
    // With 6, the line feed still falls within the limit and no empty line appears.
    size_t limit;
    std::vector<std::string> lines;
  } rows[] = {
      {1, CFile::typeText, 100, {"first", "second line", "x", "", "last"}},
      {2, CFile::typeBinary, 100, {"first\r", "second line", "x\r", "", "last"}},
      {3, CFile::typeText, 6, {"first", "second", " line", "x", "", "last"}},
      {4, CFile::typeText, 5, {"first", "", "secon", "d lin", "e", "x", "", "last"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    CFile file;
    ASSERT_TRUE(file.Open("C:\\LINES.TXT", CFile::modeRead | CFile::shareDenyNone | row.type));
    std::vector<std::string> lines;
    std::string line;
    while (file.ReadString(&line, row.limit)) lines.push_back(line);
    // ReadString returns false both at the end and on failure, so the cause must show that the
    // loop ended at the end. The unterminated "last" still counts as a line.
    EXPECT_EQ(file.GetError().m_cause, CFileException::none);
    EXPECT_EQ(lines, row.lines);
  }
  CFile out;
  ASSERT_TRUE(out.Open("C:\\OUT.TXT", CFile::modeCreate | CFile::modeWrite | CFile::typeText));
  // In text mode each line feed is written as a carriage return and line feed.
  ASSERT_TRUE(out.WriteString("a\nb\n"));
  ASSERT_TRUE(out.Close());
  EXPECT_EQ(ReadText("C:\\OUT.TXT"), "a\r\nb\r\n");
}

}  // namespace
