// ListDirectory: names and directory flags by name without case, the entries FindFirstFile
// leaves out left out here too, and its errors.
#include <filesystem>

#include "platform/find.h"
#include "tests/support/station_test.h"

namespace {

using ListDirectoryTest = testsupport::StationTest;

TEST_F(ListDirectoryTest, NamesInOrderWithDirectoryFlags) {
  WriteText("C:\\L\\b.txt", "x");
  WriteText("C:\\L\\A\\inner.txt", "x");
  WriteText("C:\\L\\c.DAT", "x");
  std::filesystem::create_symlink("/", Host("C:\\L") + "/out");             // leads out of the drive
  std::filesystem::create_symlink(Host("C:\\L\\A"), Host("C:\\L") + "/in");  // stays inside
  std::vector<win::DirectoryEntry> entries;
  ASSERT_TRUE(win::ListDirectory("C:\\L\\", &entries));
  std::vector<std::string> seen;
  for (const auto& e : entries) seen.push_back(e.name + (e.isDirectory ? "/" : ""));
  EXPECT_EQ(seen, (std::vector<std::string>{"A/", "b.txt", "c.DAT", "in/"}));
}

TEST_F(ListDirectoryTest, MissingDirectoryFails) {
  std::vector<win::DirectoryEntry> entries{{"stale", false}};
  EXPECT_FALSE(win::ListDirectory("C:\\NO\\SUCH", &entries));
  EXPECT_EQ(win::GetLastError(), 3u);
  EXPECT_TRUE(entries.empty());
  ASSERT_TRUE(win::ListDirectory("C:\\WINDOWS\\SYSTEM32", &entries));
}

}  // namespace
