// The chunked, optionally threaded sender under a TLS connection.
#include "transport/send_pump.h"

#include <algorithm>
#include <cerrno>

namespace transport {

namespace {

constexpr std::size_t kChunk = 256 * 1024;
// Chunks waiting for the socket while a file streams: deep enough that the socket thread rarely
// runs dry while the connection thread waits for a processor.
constexpr std::size_t kDepth = 32;

}  // namespace

bool SendPump::Failed() {
  if (m_error == 0 && m_writer) m_error = m_writer->error();
  if (m_error == 0) return false;
  errno = m_error;
  return true;
}

bool SendPump::Append(const void* data, std::size_t n) {
  if (Failed()) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    if (m_chunk.capacity() < kChunk) m_chunk.reserve(kChunk);
    std::size_t take = std::min(n, kChunk - m_chunk.size());
    m_chunk.insert(m_chunk.end(), p, p + take);
    p += take;
    n -= take;
    if (m_chunk.size() == kChunk && !(m_streaming ? HandOff() : Flush())) return false;
  }
  return true;
}

bool SendPump::Flush() {
  // While streaming only full chunks leave: a frame's last records wait for the next frame's
  // first, and the end of the stream (turning streaming off) sends the rest.
  if (m_streaming) return !Failed();
  if (!Drain()) return false;
  if (m_chunk.empty()) return true;
  m_error = WriteAllTo(m_fd, m_chunk.data(), m_chunk.size(), AsyncWriter::Target::Socket);
  m_chunk.clear();
  return !Failed();
}

bool SendPump::SetStreaming(bool on) {
  if (on == m_streaming) return true;
  m_streaming = on;
  return on || Flush();
}

bool SendPump::HandOff() {
  if (!m_writer) m_writer = std::make_unique<AsyncWriter>(m_fd, AsyncWriter::Target::Socket, kDepth);
  if (!m_writer->Push(&m_chunk)) {
    Failed();  // sets errno
    return false;
  }
  m_chunk.clear();  // a spare keeps its capacity
  return true;
}

bool SendPump::Drain() {
  if (m_writer) m_writer->Finish();
  return !Failed();
}

}  // namespace transport
