// File search and the DOS wildcard rules.
#include "platform/find.h"

#include <unistd.h>

#include <fstream>

#include "platform/filesys.h"
#include "platform/wildcard.h"
#include "tests/support/station_test.h"

namespace {

using win::DWORD;

// "*.*" also matches a name without a dot, and "*." matches only names without an extension. A "?"
// may match nothing at the end of the name or before a dot, so row 11 matches, but it never takes
// the dot itself, so row 14 fails. In row 23 the "?" takes the second t of "tt" and leaves none
// for the pattern's last t. Row 18 shows that "*" runs across backslashes.
TEST(WildcardTest, MatchesAsWindowsSearchDoes) {
  struct Row {
    int n;
    const char* pattern;
    const char* name;
    bool match;
  } rows[] = {
      {1, "*", "readme", true},           {2, "*.*", "readme", true},        {3, "*.*", "a.b.c", true},
      {4, "*.txt", "A.TXT", true},        {5, "*.txt", "a.txt.bak", false},  {6, "*.txt", "a.b.txt", true},
      {7, "*.", "readme", true},          {8, "*.", "a.txt", false},         {9, "*.", "..", true},
      {10, "file?.txt", "file1.txt", true}, {11, "file?.txt", "file.txt", true}, {12, "file?.txt", "file12.txt", false},
      {13, "????????.???", "ab.c", true}, {14, "a?c", "a.c", false},         {15, "readme.*", "README", true},
      {16, "readme.", "readme", true},    {17, "readme.", "readme.txt", false}, {18, "*\\WSAGENT.UND", "C:\\A\\wsagent.und", true},
      {19, "a*b*c", "aXbYbZc", true},     {20, "a*b*c", "aXbYbZ", false},    {21, "ab?", "ab", true},
      {22, "*.t?t", "x.tXt", true},       {23, "*.t?t", "x.tt", false},      {24, "abc", "ABC", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(win::MatchWildcard(row.pattern, row.name), row.match);
  }
}

class FindTest : public testsupport::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    // Each file holds its own name as text, so its size is the length of the name; a later test
    // relies on this.
    for (const char* name : {"a.txt", "B.TXT", "readme", "c.txt.bak", "file1.txt", "hidden.txt", "sys.dat"})
      WriteText(std::string("C:\\DIR\\") + name, name);
    ASSERT_TRUE(win::CreateDirectory("C:\\DIR\\SUB"));
    ASSERT_TRUE(win::SetFileAttributes("C:\\DIR\\hidden.txt", win::FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(win::SetFileAttributes("C:\\DIR\\sys.dat", win::FILE_ATTRIBUTE_SYSTEM));
    m_outside = testsupport::MakeTempDir("outside");
    WriteText("C:\\WINDOWS\\win.ini", "[windows]\n");
    // Of the three links only "in" may be listed, because it leads to a folder on C:. "out" and
    // "pw" lead off the drive and must not show up in the listings.
    ASSERT_EQ(::symlink(m_outside.c_str(), Host("C:\\DIR\\out").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", Host("C:\\DIR\\pw").c_str()), 0);
    ASSERT_EQ(::symlink(Host("C:\\WINDOWS").c_str(), Host("C:\\DIR\\in").c_str()), 0);
    // Names a DOS path cannot reach stay out of every listing.
    for (const char* unreachable : {"trailing.", "star*", "blank "}) {
      // Written through the host path because DOS path rules would drop the closing dot or blank,
      // and "*" is a wildcard there.
      std::ofstream(Host("C:\\DIR") + "/" + unreachable) << "x";
    }
  }
  void TearDown() override {
    testsupport::RemoveTree(m_outside);
    StationTest::TearDown();
  }
  // Joins the names in the order they were found, so the expected strings also fix the sort order,
  // which ignores case: a.txt, B.TXT, c.txt.bak.
  static std::string Names(const std::vector<win::FindData>& found) {
    std::string all;
    for (const auto& f : found) all += (all.empty() ? "" : ",") + f.cFileName;
    return all;
  }
  std::string m_outside;
};

TEST_F(FindTest, PatternTable) {
  // Nothing matching in an existing folder gives 2, a missing folder or a file used as one gives
  // 3, and a path that leaves the drive, by ".." or by the link "out", gives 5. Row 14 goes
  // through the link "in", which stays on C: and is allowed.
  struct Row {
    int n;
    const char* pattern;
    const char* names;  // null: fails
    DWORD error;
  } rows[] = {
      {1, "C:\\DIR\\*", ".,..,a.txt,B.TXT,c.txt.bak,file1.txt,hidden.txt,in,readme,SUB,sys.dat", 0},
      {2, "c:\\dir\\*.*", ".,..,a.txt,B.TXT,c.txt.bak,file1.txt,hidden.txt,in,readme,SUB,sys.dat", 0},
      {3, "C:\\DIR\\*.TXT", "a.txt,B.TXT,file1.txt,hidden.txt", 0},
      {4, "C:\\DIR\\*.", ".,..,in,readme,SUB", 0},
      {5, "C:\\DIR\\file?.txt", "file1.txt", 0},
      {6, "C:\\DIR\\README.*", "readme", 0},
      {7, "C:\\DIR\\b.txt", "B.TXT", 0},
      {8, "C:\\DIR\\nomatch*", nullptr, 2},
      {9, "C:\\NODIR\\*", nullptr, 3},
      {10, "C:\\DIR\\a.txt\\*", nullptr, 3},
      {11, "C:\\DIR\\", nullptr, 2},
      {12, "C:\\DIR\\out\\*", nullptr, 5},
      {13, "C:\\..\\*", nullptr, 5},
      {14, "C:\\DIR\\IN\\*.ini", "SYSTEM.INI,WIN.INI", 0},  // station init writes both
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    win::FindData data;
    std::vector<win::FindData> all;
    win::FindHandle find = win::FindFirstFile(row.pattern, &data);
    EXPECT_EQ(static_cast<bool>(find), row.names != nullptr);
    if (!find) {
      EXPECT_EQ(win::GetLastError(), row.error);
      continue;
    }
    // FindFirstFile has already delivered the first entry, so it is stored before FindNextFile is
    // asked for more.
    do {
      all.push_back(data);
    } while (win::FindNextFile(find, &data));
    // The last error tells a finished listing from one that broke off. After FindClose the same
    // object must be refused as an invalid handle.
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_FILES);
    EXPECT_EQ(Names(all), row.names);
    EXPECT_TRUE(win::FindClose(find));
    EXPECT_FALSE(win::FindNextFile(find, &data));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  }
}

TEST_F(FindTest, EntriesCarryAttributesSizesAndTimes) {
  win::FindData data;
  win::FindHandle find = win::FindFirstFile("C:\\DIR\\hidden.txt", &data);
  ASSERT_TRUE(find);
  EXPECT_EQ(data.dwFileAttributes, win::FILE_ATTRIBUTE_HIDDEN);
  // "hidden.txt" has ten characters, and the fixture wrote the name as the content.
  EXPECT_EQ(data.FileSize(), 10u);
  EXPECT_TRUE(data.cAlternateFileName.empty());
  win::FILETIME write;
  ASSERT_TRUE(win::GetFileTime("C:\\DIR\\hidden.txt", nullptr, nullptr, &write));
  EXPECT_EQ(win::CompareFileTime(data.ftLastWriteTime, write), 0);
  // Moving a handle hands over the search and leaves the source empty. The emptied object can then
  // take a new search, as the next call shows.
  win::FindHandle moved = std::move(find);
  EXPECT_FALSE(find);
  EXPECT_TRUE(moved);
  find = win::FindFirstFile("C:\\DIR\\SUB", &data);
  ASSERT_TRUE(find);
  EXPECT_EQ(data.dwFileAttributes, win::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(data.FileSize(), 0u);
  // The root of a drive has no "." and "..".
  std::vector<win::FindData> root = win::FindFiles("C:\\*", win::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(Names(root), "DIR,WINDOWS");
}

// Plain files are listed whatever the filter. Hidden, system and directory entries need their bit
// in it, while read-only and archive change nothing, as row 2 shows. Unlike the handle search,
// FindFiles leaves out "." and "..", as rows 5 and 6 show.
TEST_F(FindTest, AttributeFilterOfFindFiles) {
  struct Row {
    int n;
    DWORD filter;
    const char* names;
  } rows[] = {
      {1, 0, "a.txt,B.TXT,c.txt.bak,file1.txt,readme"},
      {2, win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_ARCHIVE, "a.txt,B.TXT,c.txt.bak,file1.txt,readme"},
      {3, win::FILE_ATTRIBUTE_HIDDEN, "a.txt,B.TXT,c.txt.bak,file1.txt,hidden.txt,readme"},
      {4, win::FILE_ATTRIBUTE_SYSTEM, "a.txt,B.TXT,c.txt.bak,file1.txt,readme,sys.dat"},
      {5, win::FILE_ATTRIBUTE_DIRECTORY, "a.txt,B.TXT,c.txt.bak,file1.txt,in,readme,SUB"},
      {6, win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM | win::FILE_ATTRIBUTE_DIRECTORY,
       "a.txt,B.TXT,c.txt.bak,file1.txt,hidden.txt,in,readme,SUB,sys.dat"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::vector<win::FindData> found = win::FindFiles("C:\\DIR\\*", row.filter);
    EXPECT_EQ(Names(found), row.names);
    EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  }
  // A hidden directory needs both bits.
  ASSERT_TRUE(win::SetFileAttributes("C:\\DIR\\SUB", win::FILE_ATTRIBUTE_HIDDEN));
  // "S*" matches sys.dat too, but its system bit is not in the filter. SUB is now both hidden and
  // a directory, so one bit is not enough. An empty result sets error 2, or 3 if the folder is
  // missing.
  EXPECT_EQ(Names(win::FindFiles("C:\\DIR\\S*", win::FILE_ATTRIBUTE_DIRECTORY)), "");
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Names(win::FindFiles("C:\\DIR\\S*", win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_HIDDEN)), "SUB");
  EXPECT_TRUE(win::FindFiles("C:\\NODIR\\*", 0).empty());
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
}

TEST_F(FindTest, RelativePatternsUseTheCurrentDirectory) {
  ASSERT_TRUE(win::SetCurrentDirectory("C:\\DIR"));
  EXPECT_EQ(Names(win::FindFiles("*.txt", 0)), "a.txt,B.TXT,file1.txt");
  // "C:*.dat" has no backslash after the colon, so it searches C:'s current directory, DIR, and
  // not the root.
  EXPECT_EQ(Names(win::FindFiles("C:*.dat", win::FILE_ATTRIBUTE_SYSTEM)), "sys.dat");
  EXPECT_EQ(Names(win::FindFiles("SUB\\..\\r*", 0)), "readme");
}

}  // namespace
