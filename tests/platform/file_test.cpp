// File handles: open errors and share modes, inside one process and across processes.
#include "platform/file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/filesys.h"
#include "tests/support/station_test.h"

namespace {

using win::DWORD;

class FileTest : public testsupport::StationTest {};

constexpr DWORD R = win::GENERIC_READ, W = win::GENERIC_WRITE;
constexpr DWORD sR = win::FILE_SHARE_READ, sW = win::FILE_SHARE_WRITE, sD = win::FILE_SHARE_DELETE;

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
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_FALSE(win::CreateFile(row.path, row.access, sR, row.disposition));
    EXPECT_EQ(win::GetLastError(), row.error);
  }
  EXPECT_EQ(ReadText("C:\\RO.TXT"), "ro");
  EXPECT_TRUE(win::CreateFile("C:\\RO.TXT", R, sR, win::OPEN_EXISTING));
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
  };
  WriteText("C:\\S.TXT", "s");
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

}  // namespace
