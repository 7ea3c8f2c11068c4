// Reading and hashing the file a transfer sends.
#include "transport/read_ahead.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "platform/faults.h"

namespace transport {

namespace {

// Below this a thread costs more than it saves.
constexpr std::uint64_t kThreadFrom = 1024 * 1024;
// Blocks read ahead, in each of the two queues: enough to ride out a descheduled stage on a busy
// machine, where a woken thread waits milliseconds for a processor (8 left the next stage idle
// meanwhile; 32 measured clearly faster). Each side is woken once per kBatch blocks, not per block.
constexpr std::size_t kDepth = 32;
constexpr std::size_t kBatch = kDepth / 2;

}  // namespace

ReadAhead::ReadAhead(FileSource& source, std::uint64_t size)
    : m_source(source), m_left(size), m_corrupt(win::faults::Fires("CorruptSentData", source.status().fullName)) {
  if (size < kThreadFrom) return;
  // The hasher starts first: the reader must know, before it starts, whether it hashes itself.
  try {
    m_hasher = std::thread([this] { HashRun(); });
    pthread_setname_np(m_hasher.native_handle(), "xfer hash");
  } catch (const std::system_error&) {
    // No hasher: the reader hashes what it reads.
  }
  try {
    m_thread = std::thread([this, hashHere = !m_hasher.joinable()] { Run(hashHere); });
    pthread_setname_np(m_thread.native_handle(), "xfer read");
  } catch (const std::system_error&) {
    // No reader: Next reads and hashes in the caller, and the hasher has nothing to do.
    StopThreads();
  }
}

void ReadAhead::StopThreads() {
  {
    std::lock_guard<std::mutex> l(m_lock);
    m_stopping = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
  if (m_hasher.joinable()) m_hasher.join();
}

ReadAhead::~ReadAhead() { StopThreads(); }

bool ReadAhead::ReadBlock(std::vector<std::uint8_t>* buf) {
  if (m_left == 0 || m_failed) return false;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamPayload, m_left));
  buf->resize(wire::kHeaderSize + want);
  std::uint8_t* data = buf->data() + wire::kHeaderSize;
  std::size_t got = 0;
  while (got < want) {
    long n = m_source.Read(data + got, want - got);
    if (n <= 0) {
      // The file shrank or failed under us: the partner learns it and drops what it received.
      m_failed = true;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  m_left -= got;
  return true;
}

void ReadAhead::Hash(std::vector<std::uint8_t>* buf) {
  std::uint8_t* data = buf->data() + wire::kHeaderSize;
  m_digest.Update(data, buf->size() - wire::kHeaderSize);
  if (m_corrupt) {
    data[0] ^= 0xFF;
    m_corrupt = false;
  }
}

void ReadAhead::Run(bool hashHere) {
  // With a hasher the reader fills m_read, else it hashes itself and fills m_ready.
  std::deque<std::vector<std::uint8_t>>& out = hashHere ? m_ready : m_read;
  std::vector<std::uint8_t> buf;
  for (;;) {
    bool more = ReadBlock(&buf);
    if (more && hashHere) Hash(&buf);
    std::unique_lock<std::mutex> l(m_lock);
    if (!more) {
      m_readDone = true;
      if (hashHere) m_done = true;
      m_cv.notify_all();
      return;
    }
    out.push_back(std::move(buf));
    if (out.size() == kBatch) m_cv.notify_all();
    m_cv.wait(l, [&] { return out.size() < kDepth || m_stopping; });
    if (m_stopping) return;
    if (!m_spares.empty()) {
      buf = std::move(m_spares.back());
      m_spares.pop_back();
    } else {
      buf = std::vector<std::uint8_t>();
    }
  }
}

void ReadAhead::HashRun() {
  std::unique_lock<std::mutex> l(m_lock);
  for (;;) {
    m_cv.wait(l, [&] { return !m_read.empty() || m_readDone || m_stopping; });
    if (m_stopping) return;
    if (m_read.empty()) {
      m_done = true;
      m_cv.notify_all();
      return;
    }
    std::vector<std::uint8_t> buf = std::move(m_read.front());
    m_read.pop_front();
    if (m_read.size() + kBatch == kDepth) m_cv.notify_all();
    l.unlock();
    Hash(&buf);
    l.lock();
    m_cv.wait(l, [&] { return m_ready.size() < kDepth || m_stopping; });
    if (m_stopping) return;
    m_ready.push_back(std::move(buf));
    if (m_ready.size() == kBatch) m_cv.notify_all();
  }
}

bool ReadAhead::Next(std::vector<std::uint8_t>* buf) {
  if (!m_thread.joinable()) {
    if (!ReadBlock(buf)) return false;
    Hash(buf);
    return true;
  }
  std::unique_lock<std::mutex> l(m_lock);
  m_cv.wait(l, [&] { return !m_ready.empty() || m_done; });
  if (m_ready.empty()) return false;
  if (buf->capacity() > 0 && m_spares.size() < kDepth) m_spares.push_back(std::move(*buf));
  *buf = std::move(m_ready.front());
  m_ready.pop_front();
  if (m_ready.size() + kBatch == kDepth) m_cv.notify_all();
  return true;
}

wire::DataEnd ReadAhead::End(std::uint8_t failStatus) {
  if (m_thread.joinable()) {
    std::unique_lock<std::mutex> l(m_lock);
    m_cv.wait(l, [&] { return m_done; });
  }
  wire::DataEnd end;
  std::optional<wire::Digest> digest;
  if (!m_failed && m_left == 0) digest = m_digest.Finish();
  if (digest) {
    end.digest = *digest;
  } else {
    end.status = failStatus;
    end.text = "File Error:Unable to read from " + m_source.status().fullName;
  }
  return end;
}

}  // namespace transport
