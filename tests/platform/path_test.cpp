// Resolution of DOS paths to host paths.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/error.h"
#include "platform/path.h"
#include "tests/support/station_test.h"

namespace {

// Turns DOS paths into full DOS paths and host paths and compares the results with fixed strings.
// Drive C is the host directory drives/C under m_root, so the tests build directories and symbolic
// links there and see how win::ToHostPath treats them. win::FoldDosPath is checked on text alone,
// and refusals are read from win::GetLastError.
class PathTest : public testsupport::StationTest {};

TEST_F(PathTest, MatchesExistingNamesWithoutCase) {
  std::filesystem::create_directories(m_root + "/drives/C/Program Files/Acme");
  std::string host;
  // New.TXT does not exist, yet the call succeeds: existing parts take their case from the disk,
  // the missing last name keeps the case it was given.
  ASSERT_TRUE(win::ToHostPath("c:\\PROGRAM FILES\\acme\\New.TXT", &host));
  EXPECT_EQ(host, m_root + "/drives/C/Program Files/Acme/New.TXT");
  // Slashes separate names too, and x/.. cancels out although there is no x.
  ASSERT_TRUE(win::ToHostPath("c:/program files/./x/../ACME", &host));
  EXPECT_EQ(host, m_root + "/drives/C/Program Files/Acme");
}

TEST_F(PathTest, RefusesClimbingOutOfTheRoot) {
  struct Row {
    int n;
    const char* path;
    win::DWORD error;
  } rows[] = {
      {1, "C:\\..\\etc\\passwd", win::ERROR_ACCESS_DENIED},
      {2, "C:\\WINDOWS\\..\\..\\x", win::ERROR_ACCESS_DENIED},
      {3, "Q:\\x", win::ERROR_PATH_NOT_FOUND},
      {4, "C:\\a<b", win::ERROR_INVALID_NAME},
      {5, "\\\\NOSERVER\\SHARE\\x", win::ERROR_BAD_NET_NAME},
      {6, "", win::ERROR_PATH_NOT_FOUND},
  };
  // In row 2 the first .. only takes WINDOWS away; the second would climb above the drive and is
  // refused.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string host;
    EXPECT_FALSE(win::ToHostPath(row.path, &host));
    EXPECT_EQ(win::GetLastError(), row.error);
  }
}

TEST_F(PathTest, RefusesLinksThatLeadOutside) {
  std::string outside = testsupport::MakeTempDir("outside");
  ASSERT_EQ(::symlink(outside.c_str(), (m_root + "/drives/C/escape").c_str()), 0);
  ASSERT_EQ(::symlink((m_root + "/drives/C/WINDOWS").c_str(), (m_root + "/drives/C/inside").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/target", (m_root + "/drives/C/dangling").c_str()), 0);
  std::string host;
  EXPECT_FALSE(win::ToHostPath("C:\\escape\\file.txt", &host));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  // A link whose target is missing is refused as well, not taken for a free name.
  EXPECT_FALSE(win::ToHostPath("C:\\dangling", &host));
  EXPECT_TRUE(win::ToHostPath("C:\\inside\\file.txt", &host));
  testsupport::RemoveTree(outside);
}

TEST_F(PathTest, RelativePathsFollowTheCurrentDirectory) {
  win::SetCurrentDirectoryDos("C:\\WINDOWS");
  std::string full;
  ASSERT_TRUE(win::FoldDosPath("SYSTEM32\\a.dll", &full));
  EXPECT_EQ(full, "C:\\WINDOWS\\SYSTEM32\\a.dll");
  // A drive letter without a backslash continues from the current directory, so c:b.txt lands in
  // C:\WINDOWS.
  ASSERT_TRUE(win::FoldDosPath("c:b.txt", &full));
  EXPECT_EQ(full, "C:\\WINDOWS\\b.txt");
  ASSERT_TRUE(win::FoldDosPath("\\b.txt", &full));
  EXPECT_EQ(full, "C:\\b.txt");
}

TEST_F(PathTest, TrailingDotsAndBlanksOfNamesAreDropped) {
  struct Row {
    int n;
    const char* path;
    const char* full;
  } rows[] = {
      {1, "C:\\A.TXT.", "C:\\A.TXT"},          {2, "C:\\DIR. \\B", "C:\\DIR\\B"},
      {3, "C:\\A\\...\\B", "C:\\A\\B"},     {4, "C:\\A\\..\\B", "C:\\B"},
      {5, "C:\\A\\.\\B\\", "C:\\A\\B"},    {6, "C:\\.name", "C:\\.name"},
      {7, "C:\\A\\B\\..\\..\\C", "C:\\C"}, {8, "\\\\SRV\\SH\\A\\..\\B\\.", "\\\\SRV\\SH\\B"},
      {9, "c:/", "C:\\"},                  {10, "C:\\A\\\\B\\..", "C:\\A"},
  };
  // In row 3 the name ... consists of dots alone, so nothing of it is left and it vanishes.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::string full;
    ASSERT_TRUE(win::FoldDosPath(row.path, &full));
    EXPECT_EQ(full, row.full);
  }
  WriteText("C:\\NOTE.TXT", "n");
  std::string host;
  ASSERT_TRUE(win::ToHostPath("c:\\note.txt.", &host));
  EXPECT_EQ(host, m_root + "/drives/C/NOTE.TXT");
}

}  // namespace
