// Named pipes in message mode: one request and one reply per connection, a long reply read in
// pieces with the more-data status, and the failures a client meets (no server, bad name, server
// gone, a name served by another process).
#include "platform/pipe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/support/station_test.h"

namespace {

// Runs both ends of a named pipe and checks the bytes, the piece sizes and the error codes each
// end sees. MakeServer and OpenClient create the ends; where the server has to wait for its
// client, it runs on a thread of its own, through ServeOnce or a short lambda. That thread is
// joined before anything it wrote is read and before the handles are closed. A second process is
// forked only to compete for a name in use.
const char kPipe[] = "\\\\.\\pipe\\VantxTrnsit32ToAgent32";

class PipeTest : public testsupport::StationTest {};

// Message read mode is set here for the server's end only. A client reads in byte mode until it
// calls SetNamedPipeHandleState.
win::HPIPE MakeServer(const char* name = kPipe) {
  return win::CreateNamedPipeA(name, win::PIPE_ACCESS_DUPLEX,
                               win::PIPE_TYPE_MESSAGE | win::PIPE_READMODE_MESSAGE | win::PIPE_WAIT, 1, 512, 512, 0,
                               nullptr);
}

// Serves one connection: reads the request whole (in 100-byte pieces) and answers reply.
std::string ServeOnce(win::HPIPE server, const std::string& reply) {
  std::string request;
  if (!win::ConnectNamedPipe(server, nullptr)) return "connect failed";
  char piece[100];
  win::DWORD got = 0;
  while (true) {
    const bool done = win::ReadFile(server, piece, sizeof piece, &got, nullptr);
    // A read that fails with ERROR_MORE_DATA has still filled the buffer, so the bytes are added
    // before the result is looked at. A request of 250 bytes would come as 100, 100 and 50, and
    // only the last read returns true.
    request.append(piece, got);
    if (done) break;
    if (win::GetLastError() != win::ERROR_MORE_DATA) return "read failed";
  }
  win::DWORD written = 0;
  // One write makes one message, whatever its length.
  win::WriteFile(server, reply.data(), static_cast<win::DWORD>(reply.size()), &written, nullptr);
  // The client may still be reading at this point, so the tests depend on bytes already written
  // staying readable after the disconnect.
  win::DisconnectNamedPipe(server);
  return request;
}

// A failed open is nullptr here, so callers must not compare with INVALID_HANDLE_VALUE.
win::HPIPE OpenClient(const std::string& name = kPipe) {
  return win::CreateFileA(name, win::PIPE_GENERIC_READ | win::PIPE_GENERIC_WRITE, 0, win::PIPE_OPEN_EXISTING);
}

TEST_F(PipeTest, ALongReplyArrivesInPiecesWithTheMoreDataStatus) {
  win::HPIPE server = MakeServer();
  ASSERT_NE(server, nullptr) << win::GetLastError();
  const std::string reply(1300, 'r');
  std::string request;
  // The thread writes request by reference, so the test may look at it only after the join.
  std::thread serving([&] { request = ServeOnce(server, reply); });

  win::HPIPE client = OpenClient();
  ASSERT_NE(client, nullptr) << win::GetLastError();
  const win::DWORD mode = win::PIPE_READMODE_MESSAGE;
  // Without this call the reads below would all succeed and give no sign of where the message
  // ends.
  ASSERT_TRUE(win::SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
  const std::string sent("UserDist", 9);  // with its terminating zero
  win::DWORD written = 0;
  ASSERT_TRUE(win::WriteFile(client, sent.data(), 9, &written, nullptr));
  EXPECT_EQ(written, 9u);

  std::vector<win::DWORD> pieces, statuses;
  std::string answer;
  char buffer[512];
  while (true) {
    win::DWORD got = 0;
    const bool done = win::ReadFile(client, buffer, sizeof buffer, &got, nullptr);
    pieces.push_back(got);
    statuses.push_back(done ? 0 : win::GetLastError());
    answer.append(buffer, got);
    if (done || win::GetLastError() != win::ERROR_MORE_DATA) break;
  }
  serving.join();
  EXPECT_EQ(request, sent);
  // 1300 bytes through a 512-byte buffer: 512 + 512 leaves 276, and only that last piece is
  // reported as complete.
  EXPECT_EQ(pieces, (std::vector<win::DWORD>{512, 512, 276}));
  EXPECT_EQ(statuses, (std::vector<win::DWORD>{win::ERROR_MORE_DATA, win::ERROR_MORE_DATA, 0}));
  EXPECT_EQ(answer, reply);
  // The server has hung up: the next read says so.
  win::DWORD got = 0;
  EXPECT_FALSE(win::ReadFile(client, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_BROKEN_PIPE);
  EXPECT_TRUE(win::CloseHandle(client));
  EXPECT_TRUE(win::CloseHandle(server));
}

TEST_F(PipeTest, ByteModeReadsTakeAMessageInPiecesWithoutTheStatus) {
  win::HPIPE server = MakeServer();
  ASSERT_NE(server, nullptr);
  std::thread serving([&] { ServeOnce(server, "abcdef"); });
  win::HPIPE client = OpenClient();
  ASSERT_NE(client, nullptr);
  win::DWORD written = 0;
  // ServeOnce reads a request before it answers, so one byte has to be sent even though its
  // content does not matter.
  ASSERT_TRUE(win::WriteFile(client, "x", 1, &written, nullptr));
  char buffer[4];
  win::DWORD got = 0;
  // Four of the six bytes fit. The read returns true although "ef" is still waiting, and the next
  // read fetches it.
  EXPECT_TRUE(win::ReadFile(client, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "abcd");
  EXPECT_TRUE(win::ReadFile(client, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "ef");
  serving.join();
  win::CloseHandle(client);
  win::CloseHandle(server);
}

TEST_F(PipeTest, ClientFailures) {
  // Nobody serves the name.
  EXPECT_EQ(OpenClient(), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  // Not a pipe's name.
  EXPECT_EQ(OpenClient("C:\\WINDOWS\\PIPE"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_NAME);
  // The pipe prefix with nothing after it is no name.
  EXPECT_EQ(MakeServer("\\\\.\\pipe\\"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_NAME);
  // A server that closed its last instance has given the name up.
  win::HPIPE server = MakeServer();
  ASSERT_NE(server, nullptr);
  // The same process may add another instance of a name it already serves.
  win::HPIPE second = MakeServer();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(win::CloseHandle(server));
  // Opening works although the server has not called ConnectNamedPipe; an existing instance is
  // enough.
  win::HPIPE stillServed = OpenClient();
  EXPECT_NE(stillServed, nullptr);
  if (stillServed) win::CloseHandle(stillServed);
  EXPECT_TRUE(win::CloseHandle(second));
  EXPECT_EQ(OpenClient(), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  // Names are the same without case.
  server = MakeServer("\\\\.\\PIPE\\vantxtrnsit32toagent32");
  ASSERT_NE(server, nullptr);
  win::HPIPE client = OpenClient();
  EXPECT_NE(client, nullptr);
  if (client) win::CloseHandle(client);
  win::CloseHandle(server);
}

TEST_F(PipeTest, AnotherProcessCannotServeANameInUse) {
  win::HPIPE server = MakeServer();
  ASSERT_NE(server, nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must leave through _exit. Returning would let it run the remaining tests a second
    // time, beside the parent.
    win::HPIPE mine = MakeServer();
    ::_exit(mine == nullptr && win::GetLastError() == win::ERROR_ACCESS_DENIED ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Only a normal exit with 0 counts, so a child that dies from a signal fails the test too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  win::CloseHandle(server);
}

TEST_F(PipeTest, AWriteToAPeerThatHasGoneFails) {
  win::HPIPE server = MakeServer();
  ASSERT_NE(server, nullptr);
  std::thread serving([&] {
    win::ConnectNamedPipe(server, nullptr);
    win::DisconnectNamedPipe(server);
  });
  win::HPIPE client = OpenClient();
  ASSERT_NE(client, nullptr);
  // Joining first makes sure that the disconnect has happened before the client reads.
  serving.join();
  char buffer[8];
  win::DWORD got = 0;
  EXPECT_FALSE(win::ReadFile(client, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_BROKEN_PIPE);
  win::DWORD written = 0;
  // The same lost peer gives another code on writing than on reading: ERROR_NO_DATA here,
  // ERROR_BROKEN_PIPE above.
  EXPECT_FALSE(win::WriteFile(client, "x", 1, &written, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NO_DATA);
  win::CloseHandle(client);
  win::CloseHandle(server);
}

}  // namespace
