// The writer thread of large transfers.
#include "transport/async_writer.h"

#include <unistd.h>

#include <cerrno>

namespace transport {

namespace {

constexpr std::size_t kDepth = 4;

bool WriteAllTo(int fd, const std::vector<std::uint8_t>& buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    ssize_t put = ::write(fd, buf.data() + done, buf.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

AsyncWriter::AsyncWriter(int fd) : m_fd(fd), m_thread([this] { Run(); }) {}

AsyncWriter::~AsyncWriter() {
  {
    std::lock_guard<std::mutex> l(m_lock);
    m_closing = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

bool AsyncWriter::Push(std::vector<std::uint8_t>* buf) {
  std::unique_lock<std::mutex> l(m_lock);
  m_cv.wait(l, [&] { return m_queue.size() < kDepth || m_failed; });
  if (m_failed) return false;
  m_queue.push_back(std::move(*buf));
  // A spare keeps its size, so the next frame of the same size fills it without clearing.
  if (!m_spares.empty()) {
    *buf = std::move(m_spares.back());
    m_spares.pop_back();
  } else {
    *buf = std::vector<std::uint8_t>();
  }
  m_cv.notify_all();
  return true;
}

bool AsyncWriter::Finish() {
  std::unique_lock<std::mutex> l(m_lock);
  m_cv.wait(l, [&] { return (m_queue.empty() && !m_busy) || m_failed; });
  return !m_failed;
}

void AsyncWriter::Run() {
  std::unique_lock<std::mutex> l(m_lock);
  for (;;) {
    m_cv.wait(l, [&] { return !m_queue.empty() || m_closing; });
    if (m_queue.empty()) return;
    std::vector<std::uint8_t> buf = std::move(m_queue.front());
    m_queue.pop_front();
    m_busy = true;
    l.unlock();
    bool ok = m_failed ? false : WriteAllTo(m_fd, buf);
    l.lock();
    m_busy = false;
    if (!ok) m_failed = true;
    if (m_spares.size() < kDepth) m_spares.push_back(std::move(buf));
    m_cv.notify_all();
  }
}

}  // namespace transport
