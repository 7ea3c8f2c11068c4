// The buffered, optionally threaded receiver under a TLS connection.
#include "transport/receive_pump.h"

#include <pthread.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace transport {

namespace {

constexpr std::size_t kBlock = 256 * 1024;
// Blocks the thread reads ahead; the kernel's socket buffer queues the rest. The reader is woken
// once per kBatch blocks (or when the socket has nothing more for now), not per block.
constexpr std::size_t kDepth = 32;
constexpr std::size_t kBatch = kDepth / 2;

// The receive time-out the socket carries (SetTimeouts), in milliseconds; -1 for none.
int ReceiveTimeoutMs(int fd) {
  timeval tv{};
  socklen_t len = sizeof tv;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0 || (tv.tv_sec == 0 && tv.tv_usec == 0)) return -1;
  return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

}  // namespace

namespace {

// Blocks of the caller's reads: most connections only ever carry control frames.
constexpr std::size_t kCallerBlock = 64 * 1024;

void Reserve(std::unique_ptr<std::uint8_t[]>* bytes, std::size_t* capacity, std::size_t n) {
  if (*capacity >= n) return;
  bytes->reset(new std::uint8_t[n]);
  *capacity = n;
}

}  // namespace

int ReceivePump::FillHere(Block* b) {
  Reserve(&b->bytes, &b->capacity, kCallerBlock);
  b->used = b->size = 0;
  for (;;) {
    ssize_t got = ::recv(m_fd, b->bytes.get(), b->capacity, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    b->size = static_cast<std::size_t>(got);
    return static_cast<int>(got);
  }
}

int ReceivePump::FillOnThread(Block* b, int timeoutMs) {
  Reserve(&b->bytes, &b->capacity, kBlock);
  b->used = b->size = 0;
  // A block is filled as far as the socket has bytes now; only an empty socket makes it wait.
  while (b->size < b->capacity) {
    ssize_t got = ::recv(m_fd, b->bytes.get() + b->size, b->capacity - b->size, MSG_DONTWAIT);
    if (got > 0) {
      b->size += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    bool empty = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (b->size > 0) break;  // the close or failure is met by the next fill
    if (!empty) return static_cast<int>(got);  // 0 at the close, -1 with errno
    {
      // Nothing more for now: what is queued goes to the reader before this thread sleeps.
      std::lock_guard<std::mutex> l(m_lock);
      if (!m_ready.empty()) m_cv.notify_all();
    }
    pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
    int ready = ::poll(p, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) {
      errno = EAGAIN;
      return -1;
    }
    if (p[1].revents & POLLIN) {
      errno = ECANCELED;
      return -1;
    }
  }
  return static_cast<int>(b->size);
}

bool ReceivePump::Serve(void* out, std::size_t n, int* got) {
  std::size_t left = m_current.size - m_current.used;
  if (left == 0) return false;
  std::size_t take = std::min(n, left);
  std::memcpy(out, m_current.bytes.get() + m_current.used, take);
  m_current.used += take;
  *got = static_cast<int>(take);
  return true;
}

int ReceivePump::Read(void* out, std::size_t n) {
  int got = 0;
  if (n == 0 || Serve(out, n, &got)) return got;
  n = std::min<std::size_t>(n, INT32_MAX);
  {
    std::unique_lock<std::mutex> l(m_lock);
    if (m_thread.joinable() || !m_ready.empty() || m_ended) {
      m_cv.wait(l, [&] { return !m_ready.empty() || m_ended || !m_thread.joinable(); });
      if (!m_ready.empty()) {
        if (m_spares.size() < kDepth) m_spares.push_back(std::move(m_current));
        m_current = std::move(m_ready.front());
        m_ready.pop_front();
        if (m_ready.size() + kBatch == kDepth) m_cv.notify_all();
        Serve(out, n, &got);
        return got;
      }
      if (m_ended) {
        // What the thread met (the partner's close or a failure) is met once more by every read.
        errno = m_errno;
        return m_end;
      }
    }
  }
  // No thread: the caller reads, blocking up to the socket's own time-out.
  int r = FillHere(&m_current);
  if (r <= 0) return r;
  Serve(out, n, &got);
  return got;
}

std::size_t ReceivePump::Pending() {
  std::lock_guard<std::mutex> l(m_lock);
  std::size_t n = m_current.size - m_current.used;
  for (const Block& b : m_ready) n += b.size - b.used;
  return n;
}

void ReceivePump::SetStreaming(bool on) {
  if (on == m_thread.joinable()) return;
  if (on) {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_ended) return;  // the stream already met its end; reads report it
    if (!m_wake) m_wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_wake) return;  // reads stay in the caller
    m_stopping = false;
    try {
      m_thread = std::thread([this, t = ReceiveTimeoutMs(m_fd)] { Run(t); });
      pthread_setname_np(m_thread.native_handle(), "xfer recv");
    } catch (const std::system_error&) {
    }
    return;
  }
  {
    std::lock_guard<std::mutex> l(m_lock);
    m_stopping = true;
  }
  std::uint64_t one = 1;
  (void)!::write(m_wake.get(), &one, sizeof one);
  m_cv.notify_all();
  m_thread.join();
  std::uint64_t drained;
  (void)!::read(m_wake.get(), &drained, sizeof drained);
  m_cv.notify_all();
}

void ReceivePump::Run(int timeoutMs) {
  Block b;
  for (;;) {
    {
      std::unique_lock<std::mutex> l(m_lock);
      m_cv.wait(l, [&] { return m_ready.size() < kDepth || m_stopping; });
      if (m_stopping) return;
      if (!m_spares.empty()) {
        b = std::move(m_spares.back());
        m_spares.pop_back();
      }
    }
    int got = FillOnThread(&b, timeoutMs);
    int err = got < 0 ? errno : 0;
    if (err == ECANCELED) return;  // stopped while waiting: nothing was read
    std::lock_guard<std::mutex> l(m_lock);
    if (got > 0) {
      m_ready.push_back(std::move(b));
      b = Block();
      if (m_ready.size() == kBatch) m_cv.notify_all();
      continue;
    }
    m_ended = true;
    m_end = got;
    m_errno = err;
    m_cv.notify_all();
    return;
  }
}

}  // namespace transport
