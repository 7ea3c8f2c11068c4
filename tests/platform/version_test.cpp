// VerFindFile: where a file is installed, where it belongs, and whether it is in use.
#include "platform/version.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/support/station_test.h"

namespace {

// Asks VerFindFile where a file lies now, where it should go and whether it can be replaced. Small
// text files stand in for DLLs, since only their place and their open handles matter here. The
// first test covers the choice of directories by table, the second the sharing mode of a handle
// that is open during the call.
class VerFindFileTest : public testsupport::StationTest {};

TEST_F(VerFindFileTest, FindsCurrentAndRecommendedDirectories) {
  WriteText("C:\\WINDOWS\\SYSTEM32\\SHARED.DLL", "x");
  WriteText("C:\\WINDOWS\\WINONLY.DLL", "x");
  WriteText("C:\\APP\\LOCAL.DLL", "x");
  WriteText("C:\\LOCAL.DLL", "x");
  struct Row {
    int n;
    win::DWORD flags;
    // Shared files belong in the system directory, others in appDir. Row 2 finds WINONLY.DLL in
    // C:\WINDOWS instead, so VFF_CURNEDEST is set. A trailing backslash is dropped, except for the
    // root.
    std::string name, appDir, cur, dest;
    win::DWORD result;
  } rows[] = {
      {1, win::VFFF_ISSHAREDFILE, "shared.dll", "C:\\APP", "C:\\WINDOWS\\SYSTEM32", "C:\\WINDOWS\\SYSTEM32", 0},
      {2, win::VFFF_ISSHAREDFILE, "WINONLY.DLL", "C:\\APP", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM32", win::VFF_CURNEDEST},
      {3, 0, "LOCAL.DLL", "C:\\APP\\", "C:\\APP", "C:\\APP", 0},
      {4, 0, "SHARED.DLL", "C:\\APP", "C:\\WINDOWS\\SYSTEM32", "C:\\APP", win::VFF_CURNEDEST},
      {5, 0, "LOCAL.DLL", "C:\\", "C:\\", "C:\\", 0},
      {6, 0, "NONE.DLL", "C:\\APP", "", "C:\\APP", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // Filled beforehand so that row 6 shows cur being emptied when the file is found nowhere.
    std::string cur = "junk", dest = "junk";
    EXPECT_EQ(win::VerFindFile(row.flags, row.name, "", row.appDir, &cur, &dest), row.result);
    EXPECT_EQ(cur, row.cur);
    EXPECT_EQ(dest, row.dest);
  }
}

TEST_F(VerFindFileTest, FileHeldWithWritesDeniedIsInUse) {
  WriteText("C:\\APP\\BUSY.DLL", "x");
  std::string cur, dest;
  // The same call without an open handle gives the answer to compare with.
  EXPECT_EQ(win::VerFindFile(0, "BUSY.DLL", "", "C:\\APP", &cur, &dest), 0u);
  {
    win::FileHandle held = win::CreateFile("C:\\APP\\BUSY.DLL", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    ASSERT_TRUE(held);
    EXPECT_EQ(win::VerFindFile(0, "BUSY.DLL", "", "C:\\APP", &cur, &dest), win::VFF_FILEINUSE);
    EXPECT_EQ(cur, "C:\\APP");
  }
  // Readers that let others write do not make it in use.
  win::FileHandle reader = win::CreateFile("C:\\APP\\BUSY.DLL", win::GENERIC_READ,
                                           win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING);
  ASSERT_TRUE(reader);
  EXPECT_EQ(win::VerFindFile(0, "BUSY.DLL", "", "C:\\APP", &cur, &dest), 0u);
}

}  // namespace
