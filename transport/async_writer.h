// AsyncWriter: hands buffers to a thread of its own, which writes them to a file or a socket (or
// does some other work on them), so a large transfer decrypts the next frame while the last one
// goes to disk, or encrypts the next records while the last ones go to the socket. At most
// `depth` buffers wait; buffers are handed over, not copied. Each side is woken in batches (half
// the depth), not per buffer: on a busy machine every wake-up waits for a processor.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace transport {

class AsyncWriter {
 public:
  enum class Target { File, Socket };  // a socket is written without SIGPIPE
  // What the thread does with one buffer: 0, or the errno that stops the writer. It may swap the
  // buffer's contents; what it leaves there becomes a spare.
  using Work = std::function<int(std::vector<std::uint8_t>* buf)>;
  static constexpr std::size_t kDefaultDepth = 4;

  explicit AsyncWriter(int fd, Target target = Target::File, std::size_t depth = kDefaultDepth);
  // threadName (at most 15 characters) tells the thread apart in /proc and in a profiler.
  AsyncWriter(Work work, std::size_t depth, const char* threadName = "xfer work");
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

  Work m_work;
  std::size_t m_depth;
  std::size_t m_batch;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<std::vector<std::uint8_t>> m_queue;
  std::vector<std::vector<std::uint8_t>> m_spares;
  bool m_busy = false;
  bool m_closing = false;
  bool m_flushing = false;  // Finish waits: the thread takes every buffer, however few
  int m_error = 0;
  std::thread m_thread;
};

// Writes all n bytes the way an AsyncWriter does; 0 or the errno of the failure.
int WriteAllTo(int fd, const std::uint8_t* data, std::size_t n, AsyncWriter::Target target);

}  // namespace transport
