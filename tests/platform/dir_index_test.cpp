// The index of directory listings behind name matching without case: it must answer as a fresh
// read of the directory would, whoever changed the directory and however fast.
#include "platform/posix/dir_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/posix/posix.h"
#include "tests/support/station_test.h"

namespace {

constexpr int kEntries = 100;

void Touch(const std::string& host) {
  int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0) << host;
  ::close(fd);
}

// Runs with changes seen by inotify (true) and by the directory's times only (false).
class DirIndexTest : public testsupport::StationTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    win::detail::UseDirectoryWatches(GetParam());
    m_dir = m_root + "/drives/C/BIG";
    ::mkdir(m_dir.c_str(), 0777);
    for (int i = 0; i < kEntries; ++i) Touch(m_dir + "/" + Name(i));
  }
  void TearDown() override {
    win::detail::UseDirectoryWatches(true);
    StationTest::TearDown();
  }

  static std::string Name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "ENTRY%03d.TXT", i);
    return name;
  }

  // The host path C:\BIG\<name> resolves to ("" when it does not resolve).
  std::string Resolve(const std::string& name) {
    std::string host;
    return win::ToHostPath("C:\\BIG\\" + name, &host) ? host : std::string();
  }

  std::string m_dir;
};

TEST_P(DirIndexTest, AnswersLikeAFreshReadOfTheDirectory) {
  EXPECT_EQ(Resolve("entry007.txt"), m_dir + "/ENTRY007.TXT");
  // Watched where the file system is local and an inotify instance was to be had.
  const bool watched = win::detail::DirectoryIndexStats().watched > 0;
  EXPECT_TRUE(!watched || GetParam());
  if (GetParam() && !watched) std::printf("note: no watch on this file system; checked by times\n");
  std::uint64_t scans = win::detail::DirectoryIndexStats().scans;
  EXPECT_EQ(Resolve("Entry042.Txt"), m_dir + "/ENTRY042.TXT");
  EXPECT_EQ(win::detail::DirectoryIndexStats().scans, scans) << "a second name read the directory again";

  // A miss in a directory changed within a grain of the clock cannot be believed by its times
  // alone (a change in the same tick would not move them): it reads the directory again.
  EXPECT_EQ(Resolve("absent1.txt"), m_dir + "/absent1.txt");
  scans = win::detail::DirectoryIndexStats().scans;
  EXPECT_EQ(Resolve("absent2.txt"), m_dir + "/absent2.txt");
  EXPECT_EQ(win::detail::DirectoryIndexStats().scans > scans, !watched);

  // Changes made behind the layer's back (as another process would), at once after a lookup.
  EXPECT_EQ(Resolve("late.txt"), m_dir + "/late.txt");  // missing: the case given
  Touch(m_dir + "/LATE.TXT");
  EXPECT_EQ(Resolve("late.txt"), m_dir + "/LATE.TXT");
  ASSERT_EQ(::rename((m_dir + "/ENTRY001.TXT").c_str(), (m_dir + "/Entry001.txt").c_str()), 0);
  EXPECT_EQ(Resolve("ENTRY001.txt"), m_dir + "/Entry001.txt");
  ASSERT_EQ(::unlink((m_dir + "/ENTRY002.TXT").c_str()), 0);
  EXPECT_EQ(Resolve("entry002.txt"), m_dir + "/entry002.txt");
  ASSERT_EQ(::mkdir((m_dir + "/SUB").c_str(), 0777), 0);
  Touch(m_dir + "/SUB/Deep.Txt");
  EXPECT_EQ(Resolve("sub\\deep.txt"), m_dir + "/SUB/Deep.Txt");
  // A directory replaced by another of the same name.
  ASSERT_EQ(::rename((m_dir + "/SUB").c_str(), (m_dir + "/OLDSUB").c_str()), 0);
  ASSERT_EQ(::mkdir((m_dir + "/sub").c_str(), 0777), 0);
  Touch(m_dir + "/sub/DEEP.TXT");
  EXPECT_EQ(Resolve("SUB\\deep.txt"), m_dir + "/sub/DEEP.TXT");
}

TEST_P(DirIndexTest, NamesThatDifferInCaseAloneGiveTheFirstInByteOrder) {
  Touch(m_dir + "/twin.txt");
  Touch(m_dir + "/TWIN.TXT");
  Touch(m_dir + "/Twin.txt");
  EXPECT_EQ(Resolve("tWIN.TXT"), m_dir + "/TWIN.TXT");
  EXPECT_EQ(Resolve("twin.txt"), m_dir + "/twin.txt");  // the exact name first
  ASSERT_EQ(::unlink((m_dir + "/TWIN.TXT").c_str()), 0);
  EXPECT_EQ(Resolve("tWIN.TXT"), m_dir + "/Twin.txt");
}

TEST_P(DirIndexTest, ANewNameInAnotherCaseOpensTheFileThere) {
  ASSERT_TRUE(win::CreateFile("C:\\BIG\\report.txt", win::GENERIC_WRITE, 0, win::CREATE_NEW));
  Touch(m_dir + "/OTHER.TXT");
  win::FileHandle again = win::CreateFile("C:\\BIG\\Report.TXT", win::GENERIC_WRITE, 0, win::CREATE_NEW);
  EXPECT_FALSE(again);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_EXISTS);
  EXPECT_TRUE(win::CreateFile("C:\\BIG\\other.txt", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING));
}

// Threads of one process create names in one directory while others look them up in another
// case; every name is found, and none gets a twin.
TEST_P(DirIndexTest, ThreadsCreatingAndFindingShareOneIndex) {
  constexpr int kThreads = 6, kFiles = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kFiles; ++i) {
        std::string name = "C:\\BIG\\t" + std::to_string(t) + "_" + std::to_string(i) + ".new";
        std::string upper = "C:\\BIG\\T" + std::to_string(t) + "_" + std::to_string(i) + ".NEW";
        if (!win::CreateFile(name, win::GENERIC_WRITE, 0, win::CREATE_NEW)) ++failures;
        if (win::CreateFile(upper, win::GENERIC_WRITE, 0, win::CREATE_NEW) ||
            win::GetLastError() != win::ERROR_FILE_EXISTS) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  int files = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFiles; ++i) {
      struct stat st;
      files += ::stat((m_dir + "/t" + std::to_string(t) + "_" + std::to_string(i) + ".new").c_str(), &st) == 0;
    }
  }
  EXPECT_EQ(files, kThreads * kFiles);
}

// A child made by fork shares its parent's inotify instance; neither may take the other's news.
TEST_P(DirIndexTest, AForkedChildAndItsParentBothStayCurrent) {
  ASSERT_EQ(Resolve("entry003.txt"), m_dir + "/ENTRY003.TXT");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Touch(m_dir + "/FROMCHILD.TXT");
    bool ok = Resolve("fromchild.txt") == m_dir + "/FROMCHILD.TXT" && Resolve("entry004.txt") == m_dir + "/ENTRY004.TXT";
    Touch(m_dir + "/CHILDLATE.TXT");
    ok = ok && Resolve("childlate.txt") == m_dir + "/CHILDLATE.TXT";
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Touch(m_dir + "/PARENTLATE.TXT");
  EXPECT_EQ(Resolve("parentlate.txt"), m_dir + "/PARENTLATE.TXT");
  EXPECT_EQ(Resolve("childlate.txt"), m_dir + "/CHILDLATE.TXT");
}

INSTANTIATE_TEST_SUITE_P(Changes, DirIndexTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Watched" : "ByTimes"; });

class DirIndexBoundsTest : public testsupport::StationTest {};

TEST_F(DirIndexBoundsTest, KeepsABoundedNumberOfListings) {
  win::detail::ForgetDirectoryListings();
  std::string host;
  constexpr int kDirectories = 80;
  for (int d = 0; d < kDirectories; ++d) {
    std::string dir = m_root + "/drives/C/D" + std::to_string(d);
    ::mkdir(dir.c_str(), 0777);
    for (int i = 0; i < 40; ++i) Touch(dir + "/F" + std::to_string(i) + ".TXT");
    ASSERT_TRUE(win::ToHostPath("C:\\d" + std::to_string(d) + "\\f7.txt", &host));
    EXPECT_EQ(host, dir + "/F7.TXT");
  }
  win::detail::DirIndexStats stats = win::detail::DirectoryIndexStats();
  EXPECT_GT(stats.listings, 0u);
  EXPECT_LT(stats.listings, static_cast<std::size_t>(kDirectories));
  EXPECT_LE(stats.watched, stats.listings);
  EXPECT_LE(stats.bytes, std::size_t{8} << 20);
  // The first directories' listings were dropped and are read again.
  std::uint64_t scans = stats.scans;
  ASSERT_TRUE(win::ToHostPath("C:\\d0\\f8.txt", &host));
  EXPECT_EQ(host, m_root + "/drives/C/D0/F8.TXT");
  EXPECT_GT(win::detail::DirectoryIndexStats().scans, scans);
}

}  // namespace
