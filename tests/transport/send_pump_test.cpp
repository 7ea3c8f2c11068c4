// The sender under a TLS connection: bytes arrive whole and in order whether or not they
// streamed through the thread, and a failed send shows at a later call instead of being lost.
#include "transport/send_pump.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

#include "transport/net_endpoint.h"

namespace transporttest {
namespace {

using transport::SendPump;
namespace net = transport::net;

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 11));
  return v;
}

std::vector<std::uint8_t> ReadToEnd(int fd) {
  std::vector<std::uint8_t> got;
  std::uint8_t buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.insert(got.end(), buf, buf + n);
  return got;
}

TEST(SendPump, DeliversEveryByteInOrderStreamingOrNot) {
  struct Row {
    int n;
    bool streaming;
    std::size_t piece;   // size of each Append
    std::size_t total;
  };
  const Row rows[] = {
      {1, false, 100, 100},                  // less than a chunk, flushed at once
      {2, false, 70000, 3 * 1024 * 1024},    // pieces across chunk borders
      {3, true, 256 * 1024 + 8, 5 * 1024 * 1024 + 3},
      {4, true, 1, 300},                     // a stream shorter than a chunk
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    net::UniqueFd sender(fds[0]), receiver(fds[1]);
    std::vector<std::uint8_t> got;
    std::thread reader([&] { got = ReadToEnd(receiver.get()); });
    std::vector<std::uint8_t> data = Pattern(row.total, static_cast<std::uint8_t>(row.n));
    {
      SendPump pump(sender.get());
      EXPECT_TRUE(pump.SetStreaming(row.streaming));
      for (std::size_t at = 0; at < data.size(); at += row.piece) {
        std::size_t n = std::min(row.piece, data.size() - at);
        ASSERT_TRUE(pump.Append(data.data() + at, n));
        ASSERT_TRUE(pump.Flush());
      }
      EXPECT_TRUE(pump.SetStreaming(false));  // everything is on the socket now
    }
    ::shutdown(sender.get(), SHUT_WR);
    reader.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
  }
}

TEST(SendPump, FailedStreamingSendShowsLater) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  net::UniqueFd sender(fds[0]), receiver(fds[1]);
  receiver.Reset();  // the partner is gone
  SendPump pump(sender.get());
  ASSERT_TRUE(pump.SetStreaming(true));
  std::vector<std::uint8_t> data = Pattern(1024 * 1024, 7);
  bool failed = false;
  for (int i = 0; i < 16 && !failed; ++i) failed = !pump.Append(data.data(), data.size()) || !pump.Flush();
  if (!failed) failed = !pump.SetStreaming(false);
  EXPECT_TRUE(failed);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_FALSE(pump.Flush());  // the failure stays
}

}  // namespace
}  // namespace transporttest
