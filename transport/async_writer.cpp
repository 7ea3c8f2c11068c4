// The writer thread of large transfers.
#include "transport/async_writer.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <system_error>
#include <utility>

namespace transport {

// Writes buffers to a descriptor, either directly or through a worker thread fed by a bounded
// queue. Push hands over full buffers and takes back spares, Run empties the queue, and Finish
// waits for it to drain. One mutex and one condition variable serve both sides, and the first
// error is kept for good.
int WriteAllTo(int fd, const std::uint8_t* data, std::size_t n, AsyncWriter::Target target) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t put = target == AsyncWriter::Target::Socket ? ::send(fd, data + done, n - done, MSG_NOSIGNAL)
                                                        : ::write(fd, data + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno != 0 ? errno : EIO;
    if (put == 0) return target == AsyncWriter::Target::Socket ? EPIPE : ENOSPC;
    // A call may take only part: with 10 bytes and 6 taken, the next round sends 4 from offset 6.
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

AsyncWriter::AsyncWriter(int fd, Target target, std::size_t depth)
    : AsyncWriter([fd, target](std::vector<std::uint8_t>* buf) { return WriteAllTo(fd, buf->data(), buf->size(), target); },
                  depth, target == Target::Socket ? "xfer send" : "xfer write") {}

AsyncWriter::AsyncWriter(Work work, std::size_t depth, const char* threadName)
    : m_work(std::move(work)), m_depth(depth > 0 ? depth : 1), m_batch((m_depth + 1) / 2) {
  // Without a thread (none could be started) every Push does the work itself: slower, not wrong.
  try {
    // Started in the body, after every member Run uses has been constructed.
    m_thread = std::thread([this] { Run(); });
    pthread_setname_np(m_thread.native_handle(), threadName);  // for per-thread CPU figures
  } catch (const std::system_error&) {
  }
}

AsyncWriter::~AsyncWriter() {
  {
    // Buffers still queued are processed before the join returns, because Run leaves only on an
    // empty queue.
    std::lock_guard<std::mutex> l(m_lock);
    m_closing = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool AsyncWriter::Push(std::vector<std::uint8_t>* buf) {
  if (!m_thread.joinable()) {
    if (m_error == 0) m_error = m_work(buf);
    return m_error == 0;
  }
  std::unique_lock<std::mutex> l(m_lock);
  m_cv.wait(l, [&] { return m_queue.size() < m_depth || m_error != 0; });
  // The caller's buffer is left untouched here.
  if (m_error != 0) return false;
  m_queue.push_back(std::move(*buf));
  // A spare keeps its size, so the next frame of the same size fills it without clearing.
  if (!m_spares.empty()) {
    *buf = std::move(m_spares.back());
    m_spares.pop_back();
  } else {
    *buf = std::vector<std::uint8_t>();
  }
  // Equality suffices, since the queue grows by one per Push; with depth 4 the thread is woken at
  // 2.
  if (m_queue.size() == m_batch) m_cv.notify_all();
  return true;
}

bool AsyncWriter::Finish() {
  std::unique_lock<std::mutex> l(m_lock);
  m_flushing = true;
  m_cv.notify_all();
  // An empty queue is not enough: the last buffer may still be in work. After an error this can
  // return while the thread is still draining.
  m_cv.wait(l, [&] { return (m_queue.empty() && !m_busy) || m_error != 0; });
  m_flushing = false;
  return m_error == 0;
}

int AsyncWriter::error() {
  std::lock_guard<std::mutex> l(m_lock);
  return m_error;
}

void AsyncWriter::Run() {
  std::unique_lock<std::mutex> l(m_lock);
  for (;;) {
    m_cv.wait(l, [&] { return m_queue.size() >= m_batch || (m_flushing && !m_queue.empty()) || m_closing; });
    // The wait ends with an empty queue only when closing.
    if (m_queue.empty()) return;
    // Once awake, everything queued is taken before the next sleep.
    while (!m_queue.empty()) {
      std::vector<std::uint8_t> buf = std::move(m_queue.front());
      m_queue.pop_front();
      m_busy = true;
      bool skip = m_error != 0;
      // The work runs unlocked, so Push can queue meanwhile.
      l.unlock();
      // After an error the remaining buffers are dropped without work.
      int err = skip ? 0 : m_work(&buf);
      l.lock();
      m_busy = false;
      if (err != 0 && m_error == 0) m_error = err;
      if (m_spares.size() < m_depth) m_spares.push_back(std::move(buf));
      // Wakes a blocked Push once half the depth is free, and Finish when the queue is empty; an
      // error wakes both.
      if (m_queue.size() + m_batch == m_depth || m_queue.empty() || m_error != 0) m_cv.notify_all();
    }
  }
}

}  // namespace transport
