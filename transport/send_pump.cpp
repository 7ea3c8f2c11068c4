// The chunked, optionally threaded sender under a TLS connection.
#include "transport/send_pump.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace transport {

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kDepth = 4;

}  // namespace

SendPump::~SendPump() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> l(m_lock);
    m_closing = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

bool SendPump::Failure() {
  std::lock_guard<std::mutex> l(m_lock);
  if (m_error == 0) return false;
  errno = m_error;
  return true;
}

bool SendPump::Append(const void* data, std::size_t n) {
  if (Failure()) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    if (m_chunk.capacity() < kChunk) m_chunk.reserve(kChunk);
    std::size_t room = kChunk - m_chunk.size();
    std::size_t take = n < room ? n : room;
    m_chunk.insert(m_chunk.end(), p, p + take);
    p += take;
    n -= take;
    if (m_chunk.size() == kChunk && !Flush()) return false;
  }
  return true;
}

bool SendPump::Flush() {
  if (m_chunk.empty()) return m_streaming ? !Failure() : Drain();
  if (m_streaming) return HandOff();
  if (!Drain()) return false;
  bool ok = SendNow(m_chunk);
  m_chunk.clear();
  return ok;
}

bool SendPump::SetStreaming(bool on) {
  if (on == m_streaming) return true;
  m_streaming = on;
  return on ? true : Flush();
}

bool SendPump::HandOff() {
  std::unique_lock<std::mutex> l(m_lock);
  if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  m_cv.wait(l, [&] { return m_queue.size() < kDepth || m_error != 0; });
  if (m_error != 0) {
    errno = m_error;
    return false;
  }
  m_queue.push_back(std::move(m_chunk));
  if (!m_spares.empty()) {
    m_chunk = std::move(m_spares.back());
    m_spares.pop_back();
  } else {
    m_chunk = std::vector<std::uint8_t>();
  }
  m_chunk.clear();
  m_cv.notify_all();
  return true;
}

bool SendPump::Drain() {
  std::unique_lock<std::mutex> l(m_lock);
  m_cv.wait(l, [&] { return (m_queue.empty() && !m_busy) || m_error != 0; });
  if (m_error == 0) return true;
  errno = m_error;
  return false;
}

bool SendPump::SendNow(const std::vector<std::uint8_t>& chunk) {
  std::size_t done = 0;
  while (done < chunk.size()) {
    // No SIGPIPE from a partner that went away: the failure is answered with a status.
    ssize_t put = ::send(m_fd, chunk.data() + done, chunk.size() - done, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      int err = put < 0 ? errno : EPIPE;
      std::lock_guard<std::mutex> l(m_lock);
      if (m_error == 0) m_error = err;
      errno = m_error;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

void SendPump::Run() {
  std::unique_lock<std::mutex> l(m_lock);
  for (;;) {
    m_cv.wait(l, [&] { return !m_queue.empty() || m_closing; });
    if (m_closing) return;  // the connection is going: what is still queued is dropped
    std::vector<std::uint8_t> chunk = std::move(m_queue.front());
    m_queue.pop_front();
    m_busy = true;
    bool failed = m_error != 0;
    l.unlock();
    if (!failed) SendNow(chunk);
    l.lock();
    m_busy = false;
    if (m_spares.size() < kDepth) m_spares.push_back(std::move(chunk));
    m_cv.notify_all();
  }
}

}  // namespace transport
