// File handles: open errors and share modes, inside one process and across processes.
#include "platform/file.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <thread>
#include <vector>

#include "platform/faults.h"
#include "platform/filesys.h"
#include "tests/support/station_test.h"

namespace {

using win::DWORD;

class FileTest : public testsupport::StationTest {};

constexpr DWORD R = win::GENERIC_READ, W = win::GENERIC_WRITE;
constexpr DWORD sR = win::FILE_SHARE_READ, sW = win::FILE_SHARE_WRITE, sD = win::FILE_SHARE_DELETE;

// Runs body twice: once as it comes (names in their own case take the kernel-confined open) and
// once with that open unavailable, as on a kernel without openat2, so every name takes the walk.
void BothWays(const std::function<void()>& body) {
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "walk" : "confined open");
    if (walk) win::faults::FailNext("OpenBeneath", "*", win::ERROR_NOT_SUPPORTED, 1 << 30);
    body();
    win::faults::Clear();
  }
}

// A child process that opens a file and holds it until the object goes away.
class HeldInChild {
 public:
  HeldInChild(const std::string& path, DWORD access, DWORD share) {
    if (::pipe(m_ready) != 0 || ::pipe(m_release) != 0) return;
    m_child = ::fork();
    if (m_child == 0) {
      win::FileHandle held = win::CreateFile(path, access, share, win::OPEN_EXISTING);
      char c = held ? '1' : '0';
      (void)!::write(m_ready[1], &c, 1);
      (void)!::read(m_release[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    m_opened = m_child > 0 && ::read(m_ready[0], &c, 1) == 1 && c == '1';
  }
  ~HeldInChild() {
    if (m_child > 0) {
      (void)!::write(m_release[1], "x", 1);
      ::waitpid(m_child, nullptr, 0);
    }
    for (int fd : {m_ready[0], m_ready[1], m_release[0], m_release[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool opened() const { return m_opened; }

 private:
  int m_ready[2] = {-1, -1};
  int m_release[2] = {-1, -1};
  pid_t m_child = -1;
  bool m_opened = false;
};

TEST_F(FileTest, OpenErrors) {
  WriteText("C:\\RO.TXT", "ro");
  ASSERT_TRUE(win::SetFileAttributes("C:\\RO.TXT", win::FILE_ATTRIBUTE_READONLY));
  struct Row {
    int n;
    const char* path;
    DWORD access;
    DWORD disposition;
    DWORD error;
  } rows[] = {
      {1, "C:\\NONE.TXT", R, win::OPEN_EXISTING, 2},       {2, "C:\\NODIR\\NONE.TXT", R, win::OPEN_EXISTING, 3},
      {3, "C:\\RO.TXT", W, win::CREATE_NEW, 80},           {4, "C:\\RO.TXT", W, win::OPEN_EXISTING, 5},
      {5, "C:\\WINDOWS", R, win::OPEN_EXISTING, 5},        {6, "C:\\NODIR\\NEW.TXT", W, win::CREATE_ALWAYS, 3},
      {7, "C:\\..\\X.TXT", R, win::OPEN_ALWAYS, 5},         {8, "C:\\RO.TXT", W, win::TRUNCATE_EXISTING, 5},
  };
  BothWays([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.n);
      EXPECT_FALSE(win::CreateFile(row.path, row.access, sR, row.disposition));
      EXPECT_EQ(win::GetLastError(), row.error);
    }
    EXPECT_EQ(ReadText("C:\\RO.TXT"), "ro");
    EXPECT_TRUE(win::CreateFile("C:\\RO.TXT", R, sR, win::OPEN_EXISTING));
    EXPECT_FALSE(Exists("C:\\NONE.TXT"));
  });
}

TEST_F(FileTest, ShareModeTable) {
  struct Row {
    int n;
    DWORD access1, share1, access2, share2;
    bool second;  // the second open succeeds
  } rows[] = {
      {1, R, sR, R, sR, true},        {2, R, sR, W, sR | sW, false},   {3, R, sR | sW, W, sR | sW, true},
      {4, W, sR, R, sR | sW, true},   {5, W, sR, R, sR, false},        {6, R, 0, R, sR | sW, false},
      {7, R, sR | sW | sD, R, sR | sW, true}, {8, W, sW, W, sW, true}, {9, R | W, sR | sW, R, 0, false},
      // A writer that shares read only (the log's open) against every kind of open.
      {10, W, sR, W, sR, false},      {11, W, sR, R, sR | sW, true},   {12, R, sR | sW, W, sR, true},
      {13, W, sR | sW, W, sR, false}, {14, R | W, sR, W, sR, false},   {15, W, sR, R | W, sR | sW, false},
      {16, W, sR | sD, R, sR | sW | sD, true},
  };
  WriteText("C:\\S.TXT", "s");
  BothWays([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.n);
      win::FileHandle first = win::CreateFile("C:\\S.TXT", row.access1, row.share1, win::OPEN_EXISTING);
      ASSERT_TRUE(first);
      win::FileHandle second = win::CreateFile("c:\\s.txt", row.access2, row.share2, win::OPEN_EXISTING);
      EXPECT_EQ(static_cast<bool>(second), row.second);
      if (!row.second) {
        EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
      }
    }
  });
}

// The same pairs with the first open held by another process; delete and rename respect the
// sole writer's deny-delete byte as they do the others'.
TEST_F(FileTest, SoleWriterSharesAcrossProcesses) {
  struct Row {
    int n;
    DWORD access1, share1, access2, share2;
    bool second;
    bool deletable;  // DeleteFile succeeds while the child holds the file
  } rows[] = {
      {1, W, sR, W, sR, false, false},           {2, W, sR, R, sR, false, false},
      {3, W, sR, R, sR | sW, true, false},        {4, W, sR, W, sR | sW, false, false},
      {5, W, sR, R | W, 0, false, false},         {6, R, sR | sW, W, sR, true, false},
      {7, R, sR, W, sR, false, false},            {8, W, sR | sW, W, sR, false, false},
      {9, W, sR | sD, R, sR | sW | sD, true, true}, {10, R, sR | sW | sD, W, sR | sD, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    WriteText("C:\\X.TXT", "x");
    {
      HeldInChild child("C:\\X.TXT", row.access1, row.share1);
      ASSERT_TRUE(child.opened());
      win::FileHandle second = win::CreateFile("C:\\X.TXT", row.access2, row.share2, win::OPEN_EXISTING);
      EXPECT_EQ(static_cast<bool>(second), row.second);
      if (!row.second) {
        EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
      }
      second.Close();
      EXPECT_EQ(win::DeleteFile("C:\\X.TXT"), row.deletable);
      if (!row.deletable) {
        EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
      }
    }
    // The child's exit released everything.
    EXPECT_TRUE(win::CreateFile("C:\\X.TXT", W, 0, win::OPEN_ALWAYS));
  }
}

// Three processes write one file through three kinds of opens that all exclude one another (two
// deny write, the third wants write): the sole writer's single lock, the gated protocol denying
// write, and the gated protocol sharing write. Each holder writes its record in two appends, so
// any overlap of two holders would split a record.
TEST_F(FileTest, SoleAndGatedWritersExcludeEachOtherAcrossProcesses) {
  WriteText("C:\\MIX.TXT", "");
  struct Writer {
    char tag;
    DWORD access, share;
  } writers[] = {{'S', W, sR}, {'G', R | W, sR}, {'H', W, sR | sW}};
  constexpr int kRecords = 150;
  std::vector<pid_t> children;
  for (const Writer& w : writers) {
    pid_t child = ::fork();
    if (child == 0) {
      int written = 0;
      for (long tries = 0; written < kRecords && tries < 10'000'000; ++tries) {
        win::FileHandle file = win::CreateFile("C:\\MIX.TXT", w.access, w.share, win::OPEN_EXISTING);
        if (!file) {
          if (win::GetLastError() != win::ERROR_SHARING_VIOLATION) ::_exit(2);
          continue;
        }
        char open[2] = {w.tag, '('}, close[3] = {w.tag, ')', '\n'};
        if (!win::AppendFile(file, open, 2) || !win::AppendFile(file, close, 3)) ::_exit(3);
        ++written;
      }
      ::_exit(written == kRecords ? 0 : 4);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string text = ReadText("C:\\MIX.TXT");
  ASSERT_EQ(text.size(), 3u * kRecords * 5);
  std::map<char, int> records;
  for (size_t i = 0; i < text.size(); i += 5) {
    char tag = text[i];
    std::string record = {tag, '(', tag, ')', '\n'};
    ASSERT_EQ(text.substr(i, 5), record) << "at " << i;
    ++records[tag];
  }
  EXPECT_EQ(records, (std::map<char, int>{{'G', kRecords}, {'H', kRecords}, {'S', kRecords}}));
}

// Processes race to open one file in the ways the copy and the script's mark do (a reader sharing
// read and write, an exclusive writer, a writer that reads and shares read, the sole writer).
// Each holder counts itself in shared memory while it holds: no two opens that exclude each other
// may ever be counted at once, and every kind gets the file in the end.
TEST_F(FileTest, RacingOpenersNeverHoldConflictingShares) {
  WriteText("C:\\RACE.TXT", "race");
  struct Kind {
    DWORD access, share;
  } kinds[] = {{R, sR | sW}, {W, 0}, {R | W, sR}, {W, sR}};
  enum { kReader, kExclusive, kMark, kSole };
  constexpr int kPerKind = 2, kHolds = 300;
  struct Shared {
    std::atomic<int> holders[4];
    std::atomic<int> violations;
  };
  void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  Shared* shared = new (mem) Shared{};
  std::vector<pid_t> children;
  for (int kind = 0; kind < 4; ++kind) {
    for (int n = 0; n < kPerKind; ++n) {
      pid_t child = ::fork();
      if (child == 0) {
        int held = 0;
        for (long tries = 0; held < kHolds && tries < 5'000'000; ++tries) {
          win::FileHandle file = win::CreateFile("C:\\RACE.TXT", kinds[kind].access, kinds[kind].share, win::OPEN_EXISTING);
          if (!file) {
            if (win::GetLastError() != win::ERROR_SHARING_VIOLATION) ::_exit(2);
            continue;
          }
          shared->holders[kind]++;
          const int readers = shared->holders[kReader], exclusive = shared->holders[kExclusive];
          const int writers = shared->holders[kMark] + shared->holders[kSole];
          if (exclusive > 1 || (exclusive && readers + writers) || writers > 1) shared->violations++;
          std::this_thread::yield();
          shared->holders[kind]--;
          ++held;
        }
        ::_exit(held == kHolds ? 0 : 4);
      }
      children.push_back(child);
    }
  }
  for (pid_t child : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(shared->violations.load(), 0);
  ::munmap(mem, sizeof(Shared));
}

// A child process holds a deny-write handle until told to let go: the parent, another process
// of the layer, must see the file in use.
TEST_F(FileTest, DenyWriteHoldsAcrossProcesses) {
  WriteText("C:\\SHARED.TXT", "shared");
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    win::FileHandle held = win::CreateFile("C:\\SHARED.TXT", R, sR, win::OPEN_EXISTING);
    char c = held ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  EXPECT_FALSE(win::CreateFile("C:\\SHARED.TXT", W, sR | sW, win::OPEN_EXISTING));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(win::DeleteFile("C:\\SHARED.TXT"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(win::MoveFile("C:\\SHARED.TXT", "C:\\MOVED.TXT"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(win::CopyFile("C:\\WINDOWS\\..\\SHARED.TXT", "C:\\SHARED.TXT", false));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(win::CreateFile("C:\\SHARED.TXT", R, sR, win::OPEN_EXISTING));
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  // The child's end released its locks with its descriptors.
  EXPECT_TRUE(win::CreateFile("C:\\SHARED.TXT", W, 0, win::OPEN_EXISTING));
  EXPECT_TRUE(win::DeleteFile("C:\\SHARED.TXT"));
}

// A program that runs from the station is in use for writers and for delete; it may be renamed.
TEST_F(FileTest, RunningProgramIsInUse) {
  ASSERT_TRUE(win::CreateDirectory("C:\\PROG"));
  std::string host = Host("C:\\PROG\\SLEEP.EXE");
  std::filesystem::copy_file("/bin/sleep", host);
  ASSERT_EQ(::chmod(host.c_str(), 0755), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(host.c_str(), "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Bounded wait until the child runs the program (its exe link names it).
  std::string exeLink = "/proc/" + std::to_string(child) + "/exe";
  bool running = false;
  for (int i = 0; i < 2000 && !running; ++i) {
    std::error_code ec;
    running = std::filesystem::read_symlink(exeLink, ec).string() == host;
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(running);
  EXPECT_FALSE(win::CreateFile("C:\\PROG\\SLEEP.EXE", W, sR | sW, win::OPEN_EXISTING));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(win::DeleteFile("C:\\PROG\\SLEEP.EXE"));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  WriteText("C:\\NEW.EXE", "new");
  EXPECT_FALSE(win::MoveFileEx("C:\\NEW.EXE", "C:\\PROG\\SLEEP.EXE", win::MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(win::CreateFile("C:\\PROG\\SLEEP.EXE", R, sR | sW, win::OPEN_EXISTING));
  EXPECT_TRUE(win::MoveFile("C:\\PROG\\SLEEP.EXE", "C:\\PROG\\OLD.EXE"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(win::DeleteFile("C:\\PROG\\OLD.EXE"));
}

TEST_F(FileTest, RefusedOpensLeaveTheFileAlone) {
  WriteText("C:\\data.txt", "x");
  win::FileHandle reader = win::CreateFile("C:\\DATA.TXT", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_TRUE(reader);
  win::FileHandle writer = win::CreateFile("C:\\data.txt", win::GENERIC_WRITE, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                           win::OPEN_EXISTING);
  EXPECT_FALSE(writer);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  win::FileHandle second = win::CreateFile("C:\\data.txt", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  EXPECT_TRUE(second);
  // A refused truncating open leaves the content alone.
  EXPECT_FALSE(win::CreateFile("C:\\data.txt", win::GENERIC_WRITE, win::FILE_SHARE_READ, win::CREATE_ALWAYS));
  EXPECT_EQ(ReadText("C:\\data.txt"), "x");
  reader.Close();
  second.Close();
  EXPECT_TRUE(win::CreateFile("C:\\data.txt", win::GENERIC_WRITE, 0, win::OPEN_EXISTING));
}

TEST_F(FileTest, ReadWriteSeekAndSize) {
  win::FileHandle file = win::CreateFile("C:\\RW.BIN", R | W, 0, win::CREATE_ALWAYS);
  ASSERT_TRUE(file);
  ASSERT_TRUE(win::WriteFile(file, "0123456789", 10));
  EXPECT_EQ(win::GetFileSize(file), 10);
  int64_t pos = -1;
  ASSERT_TRUE(win::SetFilePointer(file, -4, win::FILE_END, &pos));
  EXPECT_EQ(pos, 6);
  char buf[8] = {};
  size_t got = 0;
  ASSERT_TRUE(win::ReadFile(file, buf, sizeof(buf), &got));
  EXPECT_EQ(std::string(buf, got), "6789");
  ASSERT_TRUE(win::SetFilePointer(file, 3, win::FILE_BEGIN));
  ASSERT_TRUE(win::SetEndOfFile(file));
  EXPECT_EQ(win::GetFileSize("C:\\RW.BIN"), 3);
  EXPECT_FALSE(win::SetFilePointer(file, -1, win::FILE_BEGIN));
  EXPECT_EQ(win::GetLastError(), 131u);
}

// The size an open found, by both ways of opening (the name as on disk, and in another case,
// which takes the walk) and by every disposition.
TEST_F(FileTest, OpenKnowsTheSizeItFound) {
  WriteText("C:\\Sized.txt", "12345");
  struct Row {
    const char* path;
    DWORD disposition;
    int64_t size;
  } rows[] = {
      {"C:\\Sized.txt", win::OPEN_EXISTING, 5}, {"C:\\SIZED.TXT", win::OPEN_EXISTING, 5},
      {"C:\\Sized.txt", win::OPEN_ALWAYS, 5},   {"C:\\New.txt", win::OPEN_ALWAYS, 0},
      {"C:\\Sized.txt", win::CREATE_ALWAYS, 0}, {"C:\\Other.txt", win::CREATE_NEW, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " " + std::to_string(row.disposition));
    win::FileHandle file = win::CreateFile(row.path, W, win::FILE_SHARE_READ, row.disposition);
    ASSERT_TRUE(file) << win::GetLastError();
    EXPECT_EQ(file.sizeAtOpen(), row.size);
    win::FileHandle moved = std::move(file);
    EXPECT_EQ(moved.sizeAtOpen(), row.size);
  }
  EXPECT_EQ(win::FileHandle().sizeAtOpen(), -1);
}

// Names in their own case and free of links open through the drive root kept open; everything
// else takes the walk. A link swapped in after a first open, a link out of the drive and a
// dangling one are refused however the tree looked before; a link that stays inside is followed.
TEST_F(FileTest, LinksSwappedInAfterAnOpenAreCheckedAgain) {
  std::string outside = testsupport::MakeTempDir("outside");
  ASSERT_FALSE(outside.empty());
  std::filesystem::create_directories(outside + "/LOGS");
  { std::ofstream(outside + "/LOGS/LOG.TXT") << "outside"; }
  WriteText("C:\\LOGS\\LOG.TXT", "inside");
  ASSERT_TRUE(win::CreateFile("C:\\LOGS\\LOG.TXT", W, sR, win::OPEN_ALWAYS));
  ASSERT_EQ(::rename(Host("C:\\LOGS").c_str(), Host("C:\\OLD").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/LOGS").c_str(), Host("C:\\LOGS").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/LOGS/LOG.TXT").c_str(), Host("C:\\OLD\\OUT.TXT").c_str()), 0);
  ASSERT_EQ(::symlink(Host("C:\\OLD\\MISSING.TXT").c_str(), Host("C:\\OLD\\DANGLING.TXT").c_str()), 0);
  ASSERT_EQ(::symlink(Host("C:\\OLD").c_str(), Host("C:\\INSIDE").c_str()), 0);
  struct Row {
    int n;
    const char* path;
    DWORD disposition;
    bool opens;
  } rows[] = {
      {1, "C:\\LOGS\\LOG.TXT", win::OPEN_ALWAYS, false},     {2, "C:\\logs\\log.txt", win::OPEN_EXISTING, false},
      {3, "C:\\OLD\\OUT.TXT", win::OPEN_ALWAYS, false},      {4, "C:\\OLD\\DANGLING.TXT", win::OPEN_ALWAYS, false},
      {5, "C:\\INSIDE\\LOG.TXT", win::OPEN_EXISTING, true},  {6, "C:\\OLD\\LOG.TXT", win::OPEN_EXISTING, true},
  };
  BothWays([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.n);
      win::FileHandle file = win::CreateFile(row.path, W, sR, row.disposition);
      EXPECT_EQ(static_cast<bool>(file), row.opens);
      if (!row.opens) {
        EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
      } else {
        EXPECT_TRUE(win::AppendFile(file, "+", 1));
      }
    }
  });
  EXPECT_FALSE(Exists("C:\\OLD\\MISSING.TXT"));
  EXPECT_EQ(ReadText("C:\\OLD\\LOG.TXT"), "inside++++");
  std::ifstream in(outside + "/LOGS/LOG.TXT");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
  testsupport::RemoveTree(outside);
}

// A name in another case than on disk opens the file that is there; it never makes a second one.
TEST_F(FileTest, NamesInAnotherCaseOpenTheFileOnDisk) {
  WriteText("C:\\Agent\\wsagent.log", "");
  BothWays([&] {
    for (const char* path : {"C:\\AGENT\\WSAGENT.LOG", "c:\\agent\\WsAgent.Log", "C:\\Agent\\wsagent.log"}) {
      SCOPED_TRACE(path);
      win::FileHandle file = win::CreateFile(path, W, sR, win::OPEN_ALWAYS);
      ASSERT_TRUE(file);
      EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
      EXPECT_TRUE(win::AppendFile(file, "x", 1));
    }
  });
  EXPECT_EQ(ReadText("C:\\Agent\\wsagent.log"), "xxxxxx");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("C:\\Agent")), {}), 1);
}

// The drive's directory removed and made anew: opens use the new one, not the one kept open.
TEST_F(FileTest, DriveDirectoryMadeAnewIsTheOneUsed) {
  WriteText("C:\\A.TXT", "old");
  ASSERT_TRUE(win::CreateFile("C:\\A.TXT", R, sR, win::OPEN_EXISTING));
  std::string drive = m_root + "/drives/C";
  testsupport::RemoveTree(drive);
  ASSERT_EQ(::mkdir(drive.c_str(), 0777), 0);
  EXPECT_FALSE(win::CreateFile("C:\\A.TXT", R, sR, win::OPEN_EXISTING));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  WriteText("C:\\A.TXT", "new");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    win::FileHandle file = win::CreateFile("C:\\A.TXT", R, sR, win::OPEN_EXISTING);
    ASSERT_TRUE(file);
    char buf[8];
    size_t got = 0;
    ASSERT_TRUE(win::ReadFile(file, buf, sizeof buf, &got));
    EXPECT_EQ(std::string(buf, got), "new");
  }
}

// Appends go to the end wherever the file pointer is, and report the size after them; writers
// in two processes that share write never overwrite each other's records.
TEST_F(FileTest, AppendsGoToTheEndAndNeverOverwrite) {
  win::FileHandle file = win::CreateFile("C:\\APP.TXT", R | W, sR | sW, win::CREATE_ALWAYS);
  ASSERT_TRUE(file);
  int64_t size = -1;
  ASSERT_TRUE(win::AppendFile(file, "abc", 3, &size));
  EXPECT_EQ(size, 3);
  ASSERT_TRUE(win::SetFilePointer(file, 0, win::FILE_BEGIN));
  ASSERT_TRUE(win::AppendFile(file, "de", 2, &size));
  EXPECT_EQ(size, 5);
  win::faults::FailNext("WriteFile", "C:\\APP.TXT", win::ERROR_DISK_FULL);
  EXPECT_FALSE(win::AppendFile(file, "f", 1));
  EXPECT_EQ(win::GetLastError(), win::ERROR_DISK_FULL);
  file.Close();
  EXPECT_EQ(ReadText("C:\\APP.TXT"), "abcde");

  constexpr int kLines = 2000;
  std::vector<pid_t> children;
  for (char tag : {'A', 'B'}) {
    pid_t child = ::fork();
    if (child == 0) {
      win::FileHandle shared = win::CreateFile("C:\\APP.TXT", W, sR | sW, win::OPEN_EXISTING);
      char line[2] = {tag, '\n'};
      for (int i = 0; i < kLines; ++i) {
        if (!shared || !win::AppendFile(shared, line, 2)) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = ReadText("C:\\APP.TXT");
  EXPECT_EQ(text.size(), 5u + 4 * kLines);
  EXPECT_EQ(std::count(text.begin(), text.end(), 'A'), kLines);
  EXPECT_EQ(std::count(text.begin(), text.end(), 'B'), kLines);
}

}  // namespace
