// AsyncWriter: writes buffers to a file or a socket on a thread of its own, so a large transfer
// decrypts the next frame while the last one goes to disk (or encrypts the next records while the
// last ones go to the socket). At most four buffers wait; buffers are handed over, not copied.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace transport {

class AsyncWriter {
 public:
  enum class Target { File, Socket };  // a socket is written without SIGPIPE

  explicit AsyncWriter(int fd, Target target = Target::File);
  ~AsyncWriter();
  AsyncWriter(const AsyncWriter&) = delete;
  AsyncWriter& operator=(const AsyncWriter&) = delete;

  // Queues the bytes of *buf; *buf gets a spare buffer back. False once a write has failed.
  bool Push(std::vector<std::uint8_t>* buf);
  // Waits until everything queued is written; false when a write failed.
  bool Finish();
  // The errno of the failed write; 0 while none failed.
  int error();

 private:
  void Run();

  int m_fd;
  Target m_target;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<std::vector<std::uint8_t>> m_queue;
  std::vector<std::vector<std::uint8_t>> m_spares;
  bool m_busy = false;
  bool m_closing = false;
  int m_error = 0;
  std::thread m_thread;
};

// Writes all n bytes the way an AsyncWriter does; 0 or the errno of the failure.
int WriteAllTo(int fd, const std::uint8_t* data, std::size_t n, AsyncWriter::Target target);

}  // namespace transport
