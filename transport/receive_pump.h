// ReceivePump: the incoming side of a connection, under OpenSSL. Bytes come from the socket in
// large reads and OpenSSL takes each record's header and body from them by copy. While a file
// streams in, the reads run on a thread of their own, so the kernel's copies out of the socket
// overlap the decryption of the records already here; outside a stream they run in the caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "transport/net_endpoint.h"

namespace transport {

class ReceivePump {
 public:
  explicit ReceivePump(int fd) : m_fd(fd) {}
  ~ReceivePump() { SetStreaming(false); }
  ReceivePump(const ReceivePump&) = delete;
  ReceivePump& operator=(const ReceivePump&) = delete;

  // Up to n bytes; 0 when the partner closed; -1 with errno on a failure (EAGAIN: the socket's
  // receive time-out passed).
  int Read(void* out, std::size_t n);
  // Bytes received and not yet read.
  std::size_t Pending();
  // On: the reader thread runs (started at most once per stream). Off: it stops; what it read
  // ahead stays for Read.
  void SetStreaming(bool on);

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;  // not zeroed: only received bytes are ever read
    std::size_t capacity = 0;
    std::size_t used = 0;  // bytes already read out of it
    std::size_t size = 0;  // bytes received into it
  };
  // Fills *b from the socket in the caller, blocking up to the socket's receive time-out: > 0
  // bytes, 0 at the partner's close, -1 with errno.
  int FillHere(Block* b);
  // The same on the thread, which also wakes for the stop (-1, ECANCELED, nothing read).
  int FillOnThread(Block* b, int timeoutMs);
  void Run(int timeoutMs);
  bool Serve(void* out, std::size_t n, int* got);

  int m_fd;
  Block m_current;  // the block Read takes bytes from

  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<Block> m_ready;
  std::vector<Block> m_spares;
  int m_end = 0;        // set by the thread: 0 or -1 (with m_errno) ends what follows m_ready
  bool m_ended = false;
  int m_errno = 0;
  bool m_stopping = false;
  net::UniqueFd m_wake;  // eventfd that stops the thread's wait
  std::thread m_thread;
};

}  // namespace transport
