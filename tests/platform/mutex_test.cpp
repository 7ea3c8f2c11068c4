// Named mutexes across threads and processes of one station: time-outs, counted ownership, the
// owner check, and a holder that dies leaving the mutex abandoned rather than stuck.
#include "platform/mutex.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support/station_test.h"

namespace {

class MutexTest : public testsupport::StationTest {};

TEST_F(MutexTest, OwnershipIsCountedAndChecked) {
  win::HMUTEX m = win::CreateMutex(nullptr, false, "WsAgentUsrMutex");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  EXPECT_FALSE(win::ReleaseMutex(m));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_OWNER);
  EXPECT_EQ(win::WaitForSingleObject(m, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(m, 0), win::WAIT_OBJECT_0);
  // Another handle of the same name, another thread: busy until both counts are given back.
  win::HMUTEX other = win::CreateMutex(nullptr, false, "WsAgentUsrMutex");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(win::WaitForSingleObject(other, 30), win::WAIT_TIMEOUT);
  std::atomic<win::DWORD> threadResult{0};
  std::thread t([&] { threadResult = win::WaitForSingleObject(m, 30); });
  t.join();
  EXPECT_EQ(threadResult.load(), win::WAIT_TIMEOUT);
  EXPECT_TRUE(win::ReleaseMutex(m));
  EXPECT_EQ(win::WaitForSingleObject(other, 0), win::WAIT_TIMEOUT);
  EXPECT_TRUE(win::ReleaseMutex(m));
  EXPECT_EQ(win::WaitForSingleObject(other, 5000), win::WAIT_OBJECT_0);
  EXPECT_TRUE(win::ReleaseMutex(other));
  EXPECT_TRUE(win::CloseHandle(other));
  EXPECT_TRUE(win::CloseHandle(m));
}

TEST_F(MutexTest, AWaiterGetsTheMutexWhenTheOwnerReleasesIt) {
  win::HMUTEX m = win::CreateMutex(nullptr, true, "Hand Over\\One");
  ASSERT_NE(m, nullptr);
  std::atomic<win::DWORD> result{win::WAIT_FAILED};
  std::thread waiter([&] {
    win::HMUTEX mine = win::CreateMutex(nullptr, false, "Hand Over\\One");
    result = win::WaitForSingleObject(mine, win::INFINITE);
    win::ReleaseMutex(mine);
    win::CloseHandle(mine);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets the waiter block; not a synchronisation
  EXPECT_TRUE(win::ReleaseMutex(m));
  waiter.join();
  EXPECT_EQ(result.load(), win::WAIT_OBJECT_0);
  win::CloseHandle(m);
}

// A child process takes the mutex, reports it and then either ends without releasing it or
// waits to be told to release it.
TEST_F(MutexTest, AHolderThatDiesLeavesItAbandoned) {
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    win::HMUTEX m = win::CreateMutex(nullptr, false, "Crash");
    const char ok = m && win::WaitForSingleObject(m, 0) == win::WAIT_OBJECT_0 ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(go[0], &c, 1);
    ::_exit(0);  // without ReleaseMutex
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  win::HMUTEX m = win::CreateMutex(nullptr, false, "Crash");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(m, 50), win::WAIT_TIMEOUT);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(win::WaitForSingleObject(m, 5000), win::WAIT_ABANDONED);
  EXPECT_TRUE(win::ReleaseMutex(m));
  // Released properly this time: the next owner is told nothing was abandoned.
  EXPECT_EQ(win::WaitForSingleObject(m, 0), win::WAIT_OBJECT_0);
  EXPECT_TRUE(win::ReleaseMutex(m));
  win::CloseHandle(m);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
