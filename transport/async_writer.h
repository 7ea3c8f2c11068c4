// AsyncWriter: writes buffers to a file on a thread of its own, so a large transfer decrypts the
// next frame while the last one goes to disk. At most four buffers wait; buffers are handed over,
// not copied.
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
  explicit AsyncWriter(int fd);
  ~AsyncWriter();
  AsyncWriter(const AsyncWriter&) = delete;
  AsyncWriter& operator=(const AsyncWriter&) = delete;

  // Queues the bytes of *buf; *buf gets a spare buffer back. False once a write has failed.
  bool Push(std::vector<std::uint8_t>* buf);
  // Waits until everything queued is written; false when a write failed.
  bool Finish();

 private:
  void Run();

  int m_fd;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<std::vector<std::uint8_t>> m_queue;
  std::vector<std::vector<std::uint8_t>> m_spares;
  bool m_busy = false;
  bool m_closing = false;
  bool m_failed = false;
  std::thread m_thread;
};

}  // namespace transport
