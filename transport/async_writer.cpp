// The writer thread of large transfers.
#include "transport/async_writer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace transport {

namespace {

constexpr std::size_t kDepth = 4;

}  // namespace

int WriteAllTo(int fd, const std::uint8_t* data, std::size_t n, AsyncWriter::Target target) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t put = target == AsyncWriter::Target::Socket ? ::send(fd, data + done, n - done, MSG_NOSIGNAL)
                                                        : ::write(fd, data + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno != 0 ? errno : EIO;
    if (put == 0) return target == AsyncWriter::Target::Socket ? EPIPE : ENOSPC;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

namespace {

}  // namespace

AsyncWriter::AsyncWriter(int fd, Target target) : m_fd(fd), m_target(target), m_thread([this] { Run(); }) {}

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
  m_cv.wait(l, [&] { return m_queue.size() < kDepth || m_error != 0; });
  if (m_error != 0) return false;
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
  m_cv.wait(l, [&] { return (m_queue.empty() && !m_busy) || m_error != 0; });
  return m_error == 0;
}

int AsyncWriter::error() {
  std::lock_guard<std::mutex> l(m_lock);
  return m_error;
}

void AsyncWriter::Run() {
  std::unique_lock<std::mutex> l(m_lock);
  for (;;) {
    m_cv.wait(l, [&] { return !m_queue.empty() || m_closing; });
    if (m_queue.empty()) return;
    std::vector<std::uint8_t> buf = std::move(m_queue.front());
    m_queue.pop_front();
    m_busy = true;
    bool skip = m_error != 0;
    l.unlock();
    int err = skip ? 0 : WriteAllTo(m_fd, buf.data(), buf.size(), m_target);
    l.lock();
    m_busy = false;
    if (err != 0 && m_error == 0) m_error = err;
    if (m_spares.size() < kDepth) m_spares.push_back(std::move(buf));
    m_cv.notify_all();
  }
}

}  // namespace transport
