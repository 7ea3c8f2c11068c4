// Profile writes: the edits Windows makes, where files live, and that no failure loses a file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/faults.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/station.h"
#include "tests/support/station_test.h"

namespace {

using namespace std::string_literals;

// Edits INI files through the profile write functions and compares the whole file text afterwards,
// since an edit must leave other lines alone. Later tests follow the same write through name
// lookup, access checks, sharing, injected failures, parallel threads and a second process. A
// write replaces the file as a whole, so the checks also look for leftover temporary files, lost
// edits, and a mode or attribute that did not carry over.
constexpr const char* kIni = "C:\\TEST.INI";

class ProfileWriteTest : public testsupport::StationTest {
 protected:
  // The default "<missing>" tells an absent entry or a refused read from an empty value. The size
  // of 1 << 20 is far above the longest value read here, so nothing is cut.
  std::string Value(const char* section, const char* key, const char* file = kIni) {
    std::string got;
    win::GetPrivateProfileString(section, key, "<missing>", &got, 1 << 20, file);
    return got;
  }
  // Writes prefix0=1, prefix1=1, ... into [a]; returns how many writes failed.
  static int WriteNumberedKeys(const std::string& prefix, int count) {
    // Failures are counted rather than asserted, so the result also serves a thread, which adds it
    // to a total, and a forked child, which turns it into its exit status.
    int failed = 0;
    for (int k = 0; k < count; ++k) {
      std::string key = prefix;
      key += std::to_string(k);
      if (!win::WritePrivateProfileString("a", key.c_str(), "1", kIni)) ++failed;
    }
    return failed;
  }
  // Names in a host directory, to see that no temporary file stays behind.
  static std::vector<std::string> Names(const std::string& hostDir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(hostDir)) names.push_back(entry.path().filename());
    // A directory iterator promises no order, and the callers compare these lists element by
    // element.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ProfileWriteTest, EditsTheFileAsWindowsDoes) {
  // A new key goes after the section's last line that is not blank (rows 3 and 22), in the first
  // section of that name even if a later one holds the key (row 7). An existing entry keeps the
  // spelling of its name but loses the blanks around it (row 4). Removing a section takes its
  // blank lines along (row 9), and only the first of that name goes (row 19). Removing what is not
  // there succeeds and changes nothing.
  struct Row {
    int n;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    // An added line ends in CR LF even in a file of bare LF lines (row 12), and a last line
    // without an end gets one before text is added (rows 2 and 18).
    std::string after;
  } rows[] = {
      {1, "", "Sec", "Key", "Value", "[Sec]\r\nKey=Value\r\n"},
      {2, "[a]\r\nx=1", "b", "k", "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
      {3, "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", "a", "z", "3", "[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n"},
      {4, "[A]\r\n  MyKey = old \r\n", "a", "MYKEY", "new", "[A]\r\nMyKey=new\r\n"},
      {5, "[a]\r\n", "A", "NewKey", "v", "[a]\r\nNewKey=v\r\n"},
      {6, "[a]\r\nk=1\r\nk=2\r\n", "a", "k", "9", "[a]\r\nk=9\r\nk=2\r\n"},
      {7, "[a]\r\nx=1\r\n[a]\r\nk=2\r\n", "a", "k", "9", "[a]\r\nx=1\r\nk=9\r\n[a]\r\nk=2\r\n"},
      {8, "[a]\r\nx=1\r\ny=2\r\n", "a", "X", nullptr, "[a]\r\ny=2\r\n"},
      {9, "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", "A", nullptr, "ignored", "[b]\r\ny=2\r\n"},
      {10, "[a]\r\nx=1\r\n", "a", "missing", nullptr, "[a]\r\nx=1\r\n"},
      {11, "[a]\r\nx=1\r\n", "missing", nullptr, nullptr, "[a]\r\nx=1\r\n"},
      {12, "[a]\nx=1\n", "a", "y", "2", "[a]\nx=1\ny=2\r\n"},
      {13, "[a]\r\nh=\xe9\x1a\r\n[b]\r\n\x1a", "a", "k", "v", "[a]\r\nh=\xe9\x1a\r\nk=v\r\n[b]\r\n\x1a"},
      {14, "[a]\r\n", "a", "k", "", "[a]\r\nk=\r\n"},
      {15, "", "", "k", "v", "[]\r\nk=v\r\n"},
      {16, "[a]\r\n", "a", "k", "  v ", "[a]\r\nk=  v \r\n"},
      {17, "[a]\r\nbare\r\n", "a", "bare", "1", "[a]\r\nbare=1\r\n"},
      {18, "[a]", "a", "k", "v", "[a]\r\nk=v\r\n"},
      {19, "[a]\r\nx=1\r\n[b]\r\n[a]\r\ny=2\r\n", "a", nullptr, nullptr, "[b]\r\n[a]\r\ny=2\r\n"},
      {20, "[ a ]\r\nk=1\r\n", "a", "k", "2", "[ a ]\r\nk=2\r\n"},
      {21, "; top\r\n[a]\r\n; about x\r\nx=1\r\n", "a", "x", "2", "; top\r\n[a]\r\n; about x\r\nx=2\r\n"},
      {22, "[a]\r\nx=1\r\n; last\r\n\r\n", "a", "y", "2", "[a]\r\nx=1\r\n; last\r\ny=2\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    WriteText(kIni, row.before);
    EXPECT_TRUE(win::WritePrivateProfileString(row.section, row.key, row.value, kIni));
    EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
    EXPECT_EQ(ReadText(kIni), row.after);
  }
}

TEST_F(ProfileWriteTest, WrittenValuesReadBack) {
  ASSERT_TRUE(win::WritePrivateProfileString("App", "Path", "  C:\\Program Files\\App  ", kIni));
  ASSERT_TRUE(win::WritePrivateProfileString("App", "Title", "\"quoted\"", kIni));
  // Other case, same entry: the old value is replaced, and the file keeps the names as first
  // written.
  ASSERT_TRUE(win::WritePrivateProfileString("app", "path", "D:\\App", kIni));
  EXPECT_EQ(Value("APP", "PATH"), "D:\\App");
  EXPECT_EQ(Value("App", "Title"), "quoted");
  EXPECT_EQ(ReadText(kIni), "[App]\r\nPath=D:\\App\r\nTitle=\"quoted\"\r\n");
  ASSERT_TRUE(win::WritePrivateProfileString("App", "Path", nullptr, kIni));
  EXPECT_EQ(Value("App", "Path"), "<missing>");
}

TEST_F(ProfileWriteTest, DeletingFromAMissingFileCreatesNothing) {
  // Null value, null key and null section data all ask for removal, and with no file there is
  // nothing left to remove, so the calls succeed.
  EXPECT_TRUE(win::WritePrivateProfileString("a", "k", nullptr, kIni));
  EXPECT_TRUE(win::WritePrivateProfileString("a", nullptr, nullptr, kIni));
  EXPECT_TRUE(win::WritePrivateProfileSection("a", nullptr, kIni));
  EXPECT_FALSE(Exists(kIni));
}

TEST_F(ProfileWriteTest, NullSectionFlushesOrFails) {
  // With section, key and value all null the call is a flush and creates no file, whether or not
  // one is named. A null section with a key or a value is an error instead.
  EXPECT_TRUE(win::WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(win::WritePrivateProfileString(nullptr, nullptr, nullptr, kIni));
  EXPECT_FALSE(Exists(kIni));
  EXPECT_FALSE(win::WritePrivateProfileString(nullptr, "k", "v", kIni));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(win::WritePrivateProfileString(nullptr, nullptr, "v", kIni));
  EXPECT_FALSE(Exists(kIni));
}

// Sets the station to the 95 family for the flush test. Deriving from the fixture brings its
// helpers but does not repeat the base's tests.
class ProfileWrite95Test : public ProfileWriteTest {
  void Configure(win::StationConfig& cfg) override { cfg.family = win::Family::Win95; }
};

// The 95 family documents false for the flush call whatever happens.
TEST_F(ProfileWrite95Test, FlushReturnsFalse) {
  EXPECT_FALSE(win::WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(win::WriteProfileString(nullptr, nullptr, nullptr));
  EXPECT_TRUE(win::WriteProfileString("s", "k", "v"));
}

TEST_F(ProfileWriteTest, FileNamesResolveAsOnWindows) {
  std::filesystem::remove(Host("C:\\WINDOWS\\WIN.INI"));  // start without the WIN.INI station init writes
  std::filesystem::create_directories(Host("C:\\DATA\\SUB"));
  // The current directory counts for names with a directory or drive part, such as .\dot.ini and
  // c:drive.ini. A bare APP.INI goes to the Windows directory even though C:\DATA is current, and
  // a null name means WIN.INI.
  win::SetCurrentDirectoryDos("C:\\DATA");
  struct Row {
    int n;
    const char* name;
    const char* where;
  } rows[] = {
      {1, "APP.INI", "C:\\WINDOWS\\APP.INI"},
      {2, "sub\\rel.ini", "C:\\DATA\\SUB\\rel.ini"},
      {3, ".\\dot.ini", "C:\\DATA\\dot.ini"},
      {4, "C:\\abs.ini", "C:\\abs.ini"},
      {5, "c:drive.ini", "C:\\DATA\\drive.ini"},
      {6, nullptr, "C:\\WINDOWS\\WIN.INI"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    ASSERT_TRUE(win::WritePrivateProfileString("s", "k", "v", row.name));
    EXPECT_EQ(ReadText(row.where), "[s]\r\nk=v\r\n");
    EXPECT_EQ(Value("S", "K", row.name), "v");
  }
}

TEST_F(ProfileWriteTest, WinIniFormsUseTheWindowsDirectory) {
  std::filesystem::remove(Host("C:\\WINDOWS\\WIN.INI"));  // start without the WIN.INI station init writes
  ASSERT_TRUE(win::WriteProfileString("windows", "load", "app.exe"));
  ASSERT_TRUE(win::WriteProfileString("intl", "iCountry", "44"));
  EXPECT_EQ(ReadText("C:\\WINDOWS\\WIN.INI"), "[windows]\r\nload=app.exe\r\n[intl]\r\niCountry=44\r\n");
  std::string got;
  EXPECT_EQ(win::GetProfileString("Windows", "Load", "", &got, 100), 7u);
  EXPECT_EQ(got, "app.exe");
  EXPECT_EQ(win::GetProfileInt("intl", "icountry", 1), 44u);
  EXPECT_EQ(win::GetProfileInt("intl", "missing", 1), 1u);
  // windows and its zero make 8, intl and its zero 5, so 13; the zero that closes the list is not
  // counted.
  EXPECT_EQ(win::GetProfileString(nullptr, nullptr, nullptr, &got, 100), 13u);
  EXPECT_EQ(got, "windows\0intl\0"s);
  ASSERT_TRUE(win::WriteProfileString("windows", nullptr, nullptr));
  EXPECT_EQ(ReadText("C:\\WINDOWS\\WIN.INI"), "[intl]\r\niCountry=44\r\n");
}

TEST_F(ProfileWriteTest, SectionsAreReplacedWhole) {
  WriteText(kIni, "[a]\r\nx=1\r\n; note\r\ny=2\r\n\r\n[b]\r\nz=3\r\n");
  // The entries end at an empty string: the zero written after bare plus the one c_str() adds. The
  // old entries and the comment among them go, but the blank line before [b] stays.
  ASSERT_TRUE(win::WritePrivateProfileSection("A", "p=1\0q = 2\0bare\0"s.c_str(), kIni));
  EXPECT_EQ(ReadText(kIni), "[a]\r\np=1\r\nq = 2\r\nbare\r\n\r\n[b]\r\nz=3\r\n");
  std::string got;
  // Reading trims the blanks around '=', so "q = 2" in the file comes back as q=2 and the count is
  // 4 + 4 + 5 = 13.
  EXPECT_EQ(win::GetPrivateProfileSection("a", &got, 100, kIni), 13u);
  EXPECT_EQ(got, "p=1\0q=2\0bare\0"s);
  ASSERT_TRUE(win::WritePrivateProfileSection("c", "k=v\0"s.c_str(), kIni));
  // Empty data clears the section but leaves its header, whereas the null below removes the header
  // too.
  ASSERT_TRUE(win::WritePrivateProfileSection("b", "", kIni));
  EXPECT_EQ(ReadText(kIni), "[a]\r\np=1\r\nq = 2\r\nbare\r\n\r\n[b]\r\n[c]\r\nk=v\r\n");
  ASSERT_TRUE(win::WritePrivateProfileSection("a", nullptr, kIni));
  EXPECT_EQ(ReadText(kIni), "[b]\r\n[c]\r\nk=v\r\n");
  EXPECT_FALSE(win::WritePrivateProfileSection(nullptr, "k=v\0"s.c_str(), kIni));
}

TEST_F(ProfileWriteTest, ReadOnlyFilesAndDirectoriesAreRefused) {
  WriteText(kIni, "[a]\r\nx=1\r\n");
  // Replacing a file by rename asks the host for no write permission on the file itself, so the
  // read-only mode has to be checked separately for these calls to fail.
  ASSERT_EQ(::chmod(Host(kIni).c_str(), 0444), 0);
  EXPECT_FALSE(win::WritePrivateProfileString("a", "x", "2", kIni));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(win::WritePrivateProfileString("a", "x", nullptr, kIni));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(Value("a", "x"), "1");
  EXPECT_EQ(ReadText(kIni), "[a]\r\nx=1\r\n");

  const char* dir = "C:\\WINDOWS\\SYSTEM32";
  std::string got;
  // A directory cannot be read as a profile: the default comes back with its count of 4, and the
  // last error tells why.
  EXPECT_EQ(win::GetPrivateProfileString("a", "x", "dflt", &got, 100, dir), 4u);
  EXPECT_EQ(got, "dflt");
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(win::WritePrivateProfileString("a", "x", "2", dir));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::is_directory(Host(dir)));

  EXPECT_FALSE(win::WritePrivateProfileString("a", "x", "2", "C:\\NODIR\\x.ini"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
}

TEST_F(ProfileWriteTest, OpenWritersAndDenyWriteMakeTheFileInUse) {
  WriteText(kIni, "[a]\r\nx=1\r\n");
  struct Row {
    int n;
    win::DWORD access;
    win::DWORD share;
  } rows[] = {
      {1, win::GENERIC_READ, win::FILE_SHARE_READ},                                // denies write
      {2, win::GENERIC_WRITE, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE},       // holds write
      {3, win::GENERIC_READ | win::GENERIC_WRITE, 0},                              // exclusive
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // The handle lives for one pass of the loop. Row 3 asks for exclusive access and could not
    // open beside an earlier handle.
    win::FileHandle other = win::CreateFile(kIni, row.access, row.share, win::OPEN_EXISTING);
    ASSERT_TRUE(other);
    EXPECT_FALSE(win::WritePrivateProfileString("a", "x", "2", kIni));
    EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadText(kIni), "[a]\r\nx=1\r\n");
    // Only an open that denies reading keeps readers out; they get the default.
    EXPECT_EQ(Value("a", "x"), row.share & win::FILE_SHARE_READ ? "1" : "<missing>");
  }
  // A reader that shares read and write keeps neither readers nor writers out.
  win::FileHandle reader = win::CreateFile(kIni, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                           win::OPEN_EXISTING);
  ASSERT_TRUE(reader);
  // The reader is still open during this write, and a new read sees the new content.
  EXPECT_TRUE(win::WritePrivateProfileString("a", "x", "2", kIni));
  EXPECT_EQ(Value("a", "x"), "2");
}

TEST_F(ProfileWriteTest, FailedWriteKeepsTheOldFile) {
  WriteText("C:\\WINDOWS\\APP.INI", "[a]\r\nx=1\r\n");
  std::string hostDir = Host("C:\\WINDOWS");
  // Taken before the failures, so that a stray temporary file shows up as an extra name.
  std::vector<std::string> before = Names(hostDir);
  struct Row {
    int n;
    const char* operation;
    win::DWORD code;
  } rows[] = {
      {1, "WritePrivateProfileString", win::ERROR_DISK_FULL},
      {2, "WriteFile", win::ERROR_DISK_FULL},
      {3, "CreateFile", win::ERROR_ACCESS_DENIED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // Arms a failure for the named operation on any path. Row 1 fails the profile call itself;
    // rows 2 and 3 fail file calls made beneath it, and their code must reach the caller as the
    // last error.
    win::faults::FailNext(row.operation, "*", row.code);
    EXPECT_FALSE(win::WritePrivateProfileString("a", "x", "2", "APP.INI"));
    EXPECT_EQ(win::GetLastError(), row.code);
    EXPECT_EQ(ReadText("C:\\WINDOWS\\APP.INI"), "[a]\r\nx=1\r\n");
    EXPECT_EQ(Names(hostDir), before);
  }
  // With no file there before, a failure must not leave an empty or partial one either.
  win::faults::FailNext("WritePrivateProfileString", "*\\NEW.INI", win::ERROR_DISK_FULL);
  EXPECT_FALSE(win::WritePrivateProfileString("a", "x", "2", "new.ini"));
  EXPECT_EQ(Names(hostDir), before);
}

TEST_F(ProfileWriteTest, RewriteKeepsAttributes) {
  WriteText(kIni, "[a]\r\nx=1\r\n");
  std::string host = Host(kIni);
  // The write puts a new file in the old one's place, so the mode and the attribute survive only
  // if they are carried over.
  ASSERT_EQ(::chmod(host.c_str(), 0640), 0);
  const char attr[] = "0x22";
  // sizeof attr - 1 leaves out the closing zero, so four bytes are stored and getxattr returns 4
  // below.
  bool xattrs = ::setxattr(host.c_str(), "user.DOSATTRIB", attr, sizeof attr - 1, 0) == 0;
  ASSERT_TRUE(win::WritePrivateProfileString("a", "x", "2", kIni));
  struct stat st;
  ASSERT_EQ(::stat(host.c_str(), &st), 0);
  // The mask keeps the permission bits and drops those for the file type.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (xattrs) {  // the host file system may have no user attributes
    char got[16] = {};
    EXPECT_EQ(::getxattr(host.c_str(), "user.DOSATTRIB", got, sizeof got), 4);
    EXPECT_STREQ(got, "0x22");
  }
}

TEST_F(ProfileWriteTest, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles) {
  WriteText(kIni, "[a]\r\nsentinel=yes\r\n");
  constexpr int kWriters = 3, kKeys = 30;
  std::atomic<int> running{kWriters};
  std::atomic<int> torn{0}, failed{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value since the loop goes on changing it; the rest is shared by reference
    // and outlives the threads because they are joined below.
    threads.emplace_back([&, w] {
      // Prefixes a, b and c keep the writers' keys apart, so a key missing at the end is a lost
      // edit.
      failed += WriteNumberedKeys(std::string(1, static_cast<char>('a' + w)), kKeys);
      --running;
    });
  }
  // Reads for as long as a writer runs. The sentinel is in the file from the start and is not
  // edited, so anything but "yes" means that a partial or absent file was seen.
  threads.emplace_back([&] {
    while (running > 0) {
      std::string got;
      win::GetPrivateProfileString("a", "sentinel", "", &got, 10, kIni);
      if (got != "yes") ++torn;
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0);
  std::string keys;
  win::GetPrivateProfileString("a", nullptr, nullptr, &keys, 1 << 16, kIni);
  // A name in the list ends in one zero, so the zeros count the keys: 3 * 30 plus the sentinel
  // makes 91.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), '\0'), kWriters * kKeys + 1);
}

TEST_F(ProfileWriteTest, WritersInTwoProcessesTakeTurns) {
  constexpr int kKeys = 40;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running destructors or exit handlers, so it does not tear down
  // the fixture the parent is still using. Its status tells the parent whether its writes
  // succeeded.
  if (child == 0) ::_exit(WriteNumberedKeys("child", kKeys) == 0 ? 0 : 1);
  EXPECT_EQ(WriteNumberedKeys("parent", kKeys), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string keys;
  win::GetPrivateProfileString("a", nullptr, nullptr, &keys, 1 << 16, kIni);
  // 80 keys are expected; a writer that read the file before the other's write and replaced it
  // afterwards would have dropped some.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), '\0'), 2 * kKeys);
}

TEST_F(ProfileWriteTest, BigFilesStayWhole) {
  std::string text = "[first]\r\n";
  for (int i = 0; i < 50000; ++i) text += "key" + std::to_string(i) + "=value number " + std::to_string(i) + "\r\n";
  text += "[last]\r\nend=1\r\n";
  WriteText(kIni, text);
  EXPECT_EQ(Value("first", "key49999"), "value number 49999");
  // One edit near the end and one near the start, so that text on both sides has to be carried
  // over.
  ASSERT_TRUE(win::WritePrivateProfileString("last", "added", "2", kIni));
  ASSERT_TRUE(win::WritePrivateProfileString("first", "key0", "changed", kIni));
  std::string after = ReadText(kIni);
  // The added line brings 9 bytes, and "changed" takes 7 where "value number 0" took 14, so the
  // file grows by 2.
  EXPECT_EQ(after.size(), text.size() + std::string("added=2\r\n").size() - std::string("value number 0").size() +
                              std::string("changed").size());
  EXPECT_EQ(Value("first", "key0"), "changed");
  EXPECT_EQ(Value("last", "added"), "2");
  // 24 is 8 + 7 + 9, the lengths of the last three lines with their line ends.
  EXPECT_EQ(after.substr(after.size() - 24), "[last]\r\nend=1\r\nadded=2\r\n");
}

}  // namespace

TEST_F(ProfileWriteTest, TemporaryFilesOfKilledWritersAreRemoved) {
  // What writers killed before their rename leave, and files that only look alike.
  const std::vector<std::string> leftovers = {"~PRF0000ABCD.TMP", "~PRF12345678.TMP"};
  // Each differs in one way from the leftover form of ~PRF, eight hex digits and .TMP: too few
  // digits, more after .TMP, letters that are not hex digits, no tilde.
  const std::vector<std::string> others = {"~PRF123.TMP", "~PRF12345678.TMP.KEEP",
                                           "~PRFGGGGGGGG.TMP", "PRF12345678.TMP"};
  for (const std::string& name : leftovers) WriteText("C:\\WINDOWS\\" + name, std::string(4096, 'x'));
  for (const std::string& name : others) WriteText("C:\\WINDOWS\\" + name, "mine");
  // The listing is taken with the test files in place and the leftovers are then struck out, so
  // whatever else the directory holds needs no naming here.
  std::vector<std::string> expected = Names(Host("C:\\WINDOWS"));
  for (const std::string& name : leftovers) expected.erase(std::find(expected.begin(), expected.end(), name));

  // An ordinary write does the clearing, in the directory of the file it writes.
  ASSERT_TRUE(win::WritePrivateProfileString("a", "x", "1", "APP.INI"));
  expected.push_back("APP.INI");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(Host("C:\\WINDOWS")), expected);
  for (const std::string& name : others) EXPECT_EQ(ReadText("C:\\WINDOWS\\" + name), "mine") << name;
}
